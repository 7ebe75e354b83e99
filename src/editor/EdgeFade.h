#pragma once

#include <QWidget>

// The text fades out at the top and bottom edges of the editor: the canvas
// colour painted over it, opaque at the edge, clear from 3 % and up to 93 %.
// The clear middle is no part of the widget, so text changing there is
// drawn without passing through the fade.
//
// An edge fades only while text goes on beyond it: scrolled to its end, the
// page's last line (where typing at the end, or after a paste, goes on) is
// drawn in full ink, not faded grey.
class EdgeFade : public QWidget
{
public:
    explicit EdgeFade(QWidget *parent = nullptr);

    // Whether text goes on above the top edge and below the bottom one.
    void setTextBeyond(bool above, bool below);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateMask();

    bool m_above = true;
    bool m_below = true;
};
