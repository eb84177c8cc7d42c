/*
 * Keeps undo and redo in one deque split by m_next: steps before it can be undone, steps from it
 * on redone. record() drops the redoable steps, joins the new step to the newest or appends it,
 * then trims the oldest past the budget. undo() and redo() move the split and return the step for
 * the caller to apply.
 */
#include "EditHistory.h"

namespace {

qsizetype sizeOf(const EditHistory::Step &step)
{
    return step.removed.size() + step.inserted.size();
}

} // namespace

EditHistory::EditHistory(qsizetype budget) : m_budget(budget) {}

bool EditHistory::joins(const Step &step, Kind kind) const
{
    if (kind == Kind::Single || kind == Kind::Removal || m_next == 0 || m_next != m_steps.size())
        return false;
    // A Removal stays open for either kind: after "abc" is cut at 4, "x" typed at 4 joins, since 4
    // == 4 + 0.
    if (kind != m_open && m_open != Kind::Removal)
        return false;
    const Step &last = m_steps.back();
    if (kind == Kind::Typing)
        return step.removed.isEmpty() && step.position == last.position + last.inserted.size();
    // Erasing: backwards (Backspace) ends where the last began; forwards
    // (Delete) begins where the last did.
    return step.inserted.isEmpty() && last.inserted.isEmpty()
        && (step.position + step.removed.size() == last.position || step.position == last.position);
}

void EditHistory::record(Step step, Kind kind)
{
    while (m_steps.size() > m_next) {
        m_size -= sizeOf(m_steps.back());
        m_steps.pop_back();
    }
    if (joins(step, kind)) {
        Step &last = m_steps.back();
        m_size += sizeOf(step);
        if (kind == Kind::Typing) {
            last.inserted += step.inserted;
        } else if (step.position == last.position) {
            last.removed += step.removed;
        } else {
            // Backspace runs leftwards: "b" erased at 5, then "a" at 4, becomes "ab" at 4.
            last.removed.prepend(step.removed);
            last.position = step.position;
        }
    } else {
        // Counted before the move, which may empty the strings.
        m_size += sizeOf(step);
        m_steps.push_back(std::move(step));
        ++m_next;
    }
    m_open = kind;
    while (m_size > m_budget && m_steps.size() > 1)
        dropOldest();
}

void EditHistory::dropOldest()
{
    m_size -= sizeOf(m_steps.front());
    m_steps.pop_front();
    --m_next;
}

void EditHistory::clear()
{
    m_steps.clear();
    m_next = 0;
    m_size = 0;
    m_open = Kind::Single;
}

const EditHistory::Step &EditHistory::undo()
{
    // Closes the step, so later typing cannot join it.
    m_open = Kind::Single;
    return m_steps[--m_next];
}

const EditHistory::Step &EditHistory::redo()
{
    m_open = Kind::Single;
    return m_steps[m_next++];
}
