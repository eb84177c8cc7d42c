#pragma once

#include <QString>

#include <deque>

// The undo steps of one entry field. A step is one replacement: the text
// that was at a position and the text put there, with the selection before
// it. A paste or a drop is a step of its own; keys typed one after the
// other, or erased one after the other, join one step until something else
// happens in between. As in a line edit, a selection taken out (by Backspace,
// Delete or a cut) stays open for the typing or erasing that follows it, so
// that one undo brings the selection back whole. The steps keep at most a budget of characters between
// them; past it the oldest go, though the newest step always stays, however
// long. Recording costs time in proportion to the step's own text (the
// strings are shared, not copied), never to the history.
class EditHistory final
{
public:
    enum class Kind {
        Single,
        Typing,
        Erasing,
        Removal
    };

    struct Step
    {
        qsizetype position = 0;
        QString removed;
        QString inserted;
        qsizetype cursorBefore = 0;
        qsizetype anchorBefore = 0;
    };

    static constexpr qsizetype DefaultBudget = 16 * 1024 * 1024;

    explicit EditHistory(qsizetype budget = DefaultBudget);

    void record(Step step, Kind kind);
    // The next typed key starts a step of its own.
    void separate() { m_open = Kind::Single; }
    void clear();

    bool canUndo() const { return m_next > 0; }
    bool canRedo() const { return m_next < m_steps.size(); }
    // The step to take back or to make again, now behind or ahead of the
    // history's position; only valid when canUndo() or canRedo().
    const Step &undo();
    const Step &redo();

    qsizetype size() const { return m_size; }

private:
    bool joins(const Step &step, Kind kind) const;
    void dropOldest();

    std::deque<Step> m_steps;
    size_t m_next = 0;
    qsizetype m_size = 0;
    qsizetype m_budget;
    Kind m_open = Kind::Single;
};
