// The main of the GoogleTest programs that drive windows: one QApplication
// for the program, on the main thread, as a host with windows has it.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
