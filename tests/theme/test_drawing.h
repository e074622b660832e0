/*
 * Qt Test slots for level bars, continuous rounded rectangles and their SVG path data, and the
 * shadow's alpha blur.
 */
#pragma once

#include <QObject>

class TestDrawing : public QObject
{
    Q_OBJECT

private slots:
    void levelBars_data();
    void levelBars();

    void fullRadiusIsACapsule_data();
    void fullRadiusIsACapsule();
    void continuousCornersStayInsideTheCircularOnes();
    void svgPathDataDrawsTheSameShape();

    void shadowBlurFollowsAGaussianEdge();
};
