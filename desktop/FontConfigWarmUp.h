#pragma once

#include <thread>

namespace wardkeep {

// Fontconfig reads its configuration and its font caches the first time
// anything asks for a font: milliseconds here, far more on a desktop with
// thousands of fonts. Qt first asks when the window's first text is laid out,
// with nothing else going on; begun before the application object exists, the
// same work overlaps the connection to the display instead. Fontconfig's
// start is safe from any thread, and should Qt's own come at the same moment,
// one of the two loaded configurations is kept and the other dropped.
class FontConfigWarmUp
{
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();

    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Returns once fontconfig is ready; at once after the first call.
    void wait();

private:
    std::thread m_thread;
};

} // namespace wardkeep
