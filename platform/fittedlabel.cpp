#include "fittedlabel.h"

#include <QResizeEvent>

TFittedLabel::TFittedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void TFittedLabel::SetForms(const QStringList& forms, const QString& spoken)
{
    const QString full = forms.value(0);
    setToolTip(spoken.isEmpty() ? full : spoken);
    setAccessibleName(spoken.isEmpty() ? full : spoken);
    if (forms == forms_)
        return;
    forms_ = forms;
    // Measured as the label itself lays its text out: frame, margins, indent.
    widths_.clear();
    for (const QString& form : forms_) {
        QLabel::setText(form);
        widths_.push_back(QLabel::sizeHint().width());
    }
    QLabel::setText(full);
    updateGeometry();
    Fit();
}

QSize TFittedLabel::sizeHint() const
{
    return {widths_.empty() ? 0 : widths_.front(), QLabel::sizeHint().height()};
}

QSize TFittedLabel::minimumSizeHint() const
{
    return {widths_.empty() ? 0 : widths_.back(), QLabel::sizeHint().height()};
}

void TFittedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Fit();
}

void TFittedLabel::Fit()
{
    if (forms_.isEmpty())
        return;
    qsizetype chosen = forms_.size() - 1;
    for (qsizetype i = 0; i < forms_.size(); ++i) {
        if (widths_[size_t(i)] <= width()) {
            chosen = i;
            break;
        }
    }
    if (text() != forms_[chosen])
        QLabel::setText(forms_[chosen]);
}
