#pragma once
// The font the driver's forms are laid out for: the application's font at
// 8 points, standing in for the design's MS Sans Serif 8, which Linux lacks.
#include <QApplication>
#include <QFont>

namespace untDesign {

inline QFont DesignFont() {
  QFont font = QApplication::font();
  font.setPointSize(8);
  return font;
}

}  // namespace untDesign
