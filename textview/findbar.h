// The view's find bar, below its rows: the pattern as text (in either case
// or not) or as hex bytes, the step to the next or previous match, and
// where the match found stands among all of them, shown and told to a
// screen reader. The match found is marked and scrolled to, not selected:
// the caret stays where the user put it, and data goes on arriving there. The search runs on a worker (see
// TFindSearch); while the bar is open, bytes that arrive are counted as they come.
#pragma once

#include "findsearch.h"

#include <QTimer>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TTextView;

class TFindBar : public QWidget {
    Q_OBJECT
public:
    explicit TFindBar(TTextView* view);

    // Shown, with the focus in the pattern, all of it selected.
    void Open();
    // Hidden, with the focus back in the view.
    void Close();
    void Step(TFindSearch::Direction direction);
    // The pattern whose matches the view marks, while the bar is open.
    const TByteFinder* Marking() const;
    // Where the match found starts, or -1.
    qint64 Match() const { return match_; }
    const TFindSearch& Search() const { return search_; }

    QLineEdit* Edit_find;
    QCheckBox* CheckBox_matchCase;
    QCheckBox* CheckBox_hexBytes;
    QLabel* Label_match;
    QToolButton* Button_closeFind;

signals:
    // What a step found, in words for a screen reader.
    void Told(const QString& words);
    void Closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The pattern the fields hold, or none when they hold a fault (shown).
    std::optional<TFindPattern> Pattern();
    void PatternChanged();
    void SearchFrom(qint64 from, TFindSearch::Direction direction);
    void Found(qint64 position);
    void Counted(qint64 number, qint64 total);
    void Arrived();
    void Show(const QString& words, bool told);

    TTextView* view_;
    TFindSearch search_{this};
    std::optional<TByteFinder> marking_;
    qint64 match_ = -1;
    quint64 rewrites_ = 0;
    bool countTold_ = false;
    // Looks for bytes that arrived, to count their matches.
    QTimer arrivals_;
};
