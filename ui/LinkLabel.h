#pragma once
// A label that acts as a link: blue, a pointing hand, underlined once the
// pointer has moved over it, and clicked() on a left click. The underline
// stays until the owner takes it away (the window does when the pointer
// next moves over its bare surface).

#include <QLabel>

namespace comdebug::ui {

class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    void setUnderlined(bool on);

signals:
    void clicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace comdebug::ui
