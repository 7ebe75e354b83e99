#pragma once

#include <QWidget>

// The text fades out at the top and bottom edges of the editor: the canvas
// colour painted over it, opaque at the edge, clear from 3 % and up to 93 %.
// The clear middle is no part of the widget, so text changing there is
// drawn without passing through the fade.
class EdgeFade : public QWidget
{
public:
    explicit EdgeFade(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
