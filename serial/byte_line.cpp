/*
 * Holds a line's state, its last open failure and its last loss; stateChanged fires only on a real
 * change, and a successful open forgets both.
 */
#include "serial/byte_line.h"

namespace orvane {

void ByteLine::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void ByteLine::failOpen(OpenFailure failure, State next)
{
    // Stored before the state changes, so stateChanged handlers already read this cause.
    m_openFailure = std::move(failure);
    setState(next);
}

void ByteLine::opened()
{
    m_openFailure.reset();
    m_loss.reset();
    setState(State::Open);
}

void ByteLine::lose(LineLoss loss, State next)
{
    m_loss = std::move(loss);
    setState(next);
}

} // namespace orvane
