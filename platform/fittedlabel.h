// A label at the status bar's right whose text comes in several forms, from
// the fullest to the shortest ("Capturing to plc.pcapng: 12 MiB", "Capture:
// 12 MiB", "12 MiB"). It shows the fullest that fits the width the bar gives
// it, so that what shows is never cut off; the tip and a screen reader get
// the fullest always.
#pragma once

#include <QLabel>
#include <QStringList>
#include <vector>

class TFittedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TFittedLabel(QWidget* parent = nullptr);
    // The first is the fullest; a screen reader is told `spoken` instead
    // where it is given.
    void SetForms(const QStringList& forms, const QString& spoken = {});
    const QStringList& Forms() const { return forms_; }

    // The fullest form's width, and the shortest's, which the bar gives
    // before it cuts anything.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fit();

    QStringList forms_;
    std::vector<int> widths_;
};
