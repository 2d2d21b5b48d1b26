/*
 * Each variable's state is recorded before it is changed, and the destructor replays the records.
 * The environment belongs to the whole process, so other code and children started meanwhile see
 * the changes too.
 */
#pragma once

#include <QByteArray>
#include <QList>

#include <initializer_list>
#include <utility>

// Sets environment variables for one case and puts the old values back; a
// null value unsets the variable.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, QByteArray>> values)
    {
        for (const auto& [name, value] : values) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            // An empty but non-null value sets the variable to nothing instead of removing it.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (const Saved& saved : m_saved) {
            if (saved.wasSet)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    struct Saved
    {
        // Only the pointer is kept, so the name must outlive this object, as a string literal
        // does.
        const char* name;
        QByteArray value;
        // Tells an unset variable from one set to an empty value.
        bool wasSet;
    };
    QList<Saved> m_saved;
};
