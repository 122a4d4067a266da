// The main of the GoogleTest programs that drive windows: one QApplication
// for the program, on the main thread, as a host with windows has it.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Windows under test are drawn offscreen, also when the test list is
  // gathered at build time.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
