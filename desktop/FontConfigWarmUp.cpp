/*
 * Runs FcInit() on a thread that wait() joins once.
 */
#include "desktop/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

namespace wardkeep {

FontConfigWarmUp::FontConfigWarmUp() : m_thread([] { FcInit(); }) {}

FontConfigWarmUp::~FontConfigWarmUp()
{
    // Destroying a still joinable std::thread would call std::terminate().
    wait();
}

void FontConfigWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace wardkeep
