/*
 * Reads the argument list one option at a time. next() splits "--name=value" into the name and an
 * inline value. value() then returns that inline part or takes the following argument. number()
 * checks that value as a bounded integer, and any complaint is stored through fail().
 */
#include "app/arguments.h"

namespace orvane {

QString ArgumentReader::next()
{
    m_at = m_next++;
    m_name = m_args[m_at];
    m_inline.reset();
    // Splits only at the first '=' and only when it is not the first character, so
    // "--settings=a=b" gives the value "a=b" and "=x" stays a plain argument.
    if (const qsizetype eq = m_name.indexOf(u'='); m_name.startsWith(u'-') && eq > 0) {
        m_inline = m_name.mid(eq + 1);
        m_name.truncate(eq);
    }
    return m_name;
}

std::optional<QString> ArgumentReader::value()
{
    if (m_inline)
        return m_inline;
    if (m_next < m_args.size())
        return m_args[m_next++];
    fail(m_name + QStringLiteral(" needs a value"));
    return std::nullopt;
}

std::optional<long long> ArgumentReader::number(long long low, long long high)
{
    const std::optional<QString> text = value();
    if (!text)
        return std::nullopt;
    bool ok = false;
    const long long n = text->toLongLong(&ok);
    // The number must be written exactly, as digits with an optional minus: "+5" and " 5" are
    // refused, even if toLongLong would read them.
    if (!ok || n < low || n > high || text->startsWith(u'+') || text->trimmed() != *text) {
        fail(QStringLiteral("%1 needs a whole number from %2 to %3, not '%4'").arg(m_name).arg(low).arg(high).arg(*text));
        return std::nullopt;
    }
    return n;
}

} // namespace orvane
