#pragma once

#include <QWidget>

// The text fades out at the top and bottom edges of the editor: the canvas
// colour painted over it, opaque at the edge, clear from 3 % and up to 93 %.
class EdgeFade : public QWidget
{
public:
    explicit EdgeFade(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
