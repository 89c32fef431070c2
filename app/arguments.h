#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// Command-line arguments read the one way the tool and its benchmark take them: an option's
// value follows it as the next argument or comes after '=' (--settings=FILE); a flag takes
// none. Each bad argument comes out as one line of text for the user.
class ArgumentReader
{
public:
    explicit ArgumentReader(QStringList args) : m_args(std::move(args)) {}

    bool atEnd() const { return m_next >= m_args.size(); }
    // Moves to the next argument and gives its name: "--settings" of "--settings=FILE".
    QString next();
    // The argument as it was given.
    QString given() const { return m_args.value(m_at); }

    // The value of the current option, after '=' or as the next argument; empty when there is
    // none (error() then says so).
    std::optional<QString> value();
    // Whether the current option was given without a value, as a flag must be.
    bool isFlag() const { return !m_inline; }
    // A whole number from low to high as the option's value.
    std::optional<long long> number(long long low, long long high);

    // What was wrong with the last option read; empty when nothing was.
    QString error() const { return m_error; }
    // Marks the current option as wrong, with this text.
    void fail(const QString &error) { m_error = error; }

private:
    QStringList m_args;
    qsizetype m_next = 0;
    qsizetype m_at = -1;
    QString m_name;
    std::optional<QString> m_inline;
    QString m_error;
};

} // namespace orvane
