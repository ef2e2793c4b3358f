#pragma once

// The one place that includes QCustomPlot, so that a change in how it must be included (its
// header relies on Qt's foreach keyword) is made once.
#include <qcustomplot.h>
