// The device list editor, opened from the page's "±" button.
#include <QLabel>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "tests/driver/dialogs/FormsTest.h"

namespace {

using namespace FormsTest;
using namespace ZelvoDrv_TLB;
using AutomationTest::Prop;

// Works through two nested modal windows: the frame inside ShowProperties, and the editor inside
// the click on the page's button. The click returns when the editor has closed, so check sees the
// page as the editor left it.
class DeviceEditorTest : public TFormsTest {
protected:
  // Opens the editor from the page, runs action in it; then closes the
  // frame with Cancel after check has looked at the page.
  void Edit(const std::function<void(QWidget* editor)>& action,
            const std::function<void(QWidget* frame, QWidget* page)>& check = {}) {
    Open([&](QWidget* frame, QWidget* page) {
      bool opened = false;
      // Armed before the click, because the click does not return while the editor is open. The
      // action must therefore close the editor itself.
      WhenModal("TfmDevices", [&](QWidget* editor) {
        opened = true;
        action(editor);
      });
      Click(page, "btnDevice");
      // If no editor came up, the page's result line is printed with the failure.
      EXPECT_TRUE(opened) << Text(page, "edtResult").toStdString();
      if (check) check(frame, page);
      Click(frame, "btnCancel");
    });
  }
  void AddDevices(int count) {
    LONG unused = 0;
    // The default list already holds device 1, so a count of 2 gives devices 1, 2 and 3.
    for (int i = 0; i < count; ++i) Drv->AddDevice(&unused);
  }
  static QStringList Entries(QWidget* editor) {
    QStringList entries;
    auto* list = Find<QListWidget>(editor, "lbDevice");
    // A missing list was already reported by Find; the entries then stay empty instead of a null
    // pointer being followed.
    for (int i = 0; list && i < list->count(); ++i) entries << list->item(i)->text();
    return entries;
  }
  // Answers the message box that comes up with its text.
  static void ExpectMessageBox(QString* text) {
    // Call this before the click that raises the box: that click returns after the box is
    // answered, and by then the text has been filled in.
    WhenModal("", [text](QWidget* box) {
      auto* message = qobject_cast<QMessageBox*>(box);
      ASSERT_NE(nullptr, message);
      EXPECT_EQ("Драйвер ККМ ZELVO", message->windowTitle());
      EXPECT_EQ(QMessageBox::Critical, message->icon());
      *text = message->text();
      message->accept();
    });
  }
};

TEST_F(DeviceEditorTest, ControlsAndSize) {
  Edit([&](QWidget* editor) {
    EXPECT_EQ("Логические устройства", editor->windowTitle());
    EXPECT_EQ(QSize(303, 216), editor->size());
    EXPECT_EQ("Название устройства:", Find<QLabel>(editor, "Label2")->text());
    EXPECT_EQ("Список устройств:", Find<QLabel>(editor, "Label1")->text());
    EXPECT_EQ(20, Find<QLineEdit>(editor, "edtDeviceName")->maxLength());
    for (auto [name, text] : {std::pair{"btnAdd", "Добавить"}, std::pair{"btnDelete", "Удалить"},
                              std::pair{"btnClose", "Закрыть"}})
      EXPECT_EQ(text, Find<QPushButton>(editor, name)->text()) << name;
    // The menu entries are actions of the list widget itself, which is also how their shortcuts
    // work while the list has the focus.
    const QList<QAction*> menu = Find(editor, "lbDevice")->actions();
    ASSERT_EQ(2, menu.size());
    EXPECT_EQ("Добавить", menu[0]->text());
    EXPECT_EQ(QKeySequence(Qt::Key_Insert), menu[0]->shortcut());
    EXPECT_EQ("Удалить", menu[1]->text());
    EXPECT_EQ(QKeySequence(Qt::Key_Delete), menu[1]->shortcut());
    EXPECT_EQ(Find(editor, "btnClose"), QApplication::focusWidget());
    // Escape closes the editor, which lets the click in Edit return.
    QTest::keyClick(editor, Qt::Key_Escape);
  });
}

TEST_F(DeviceEditorTest, OpensOnTheCurrentDevice) {
  AddDevices(2);
  Drv->put_CurrentDeviceNumber(2);
  Drv->put_CurrentDeviceName(TBStr(u"Касса 2").Get());
  Edit([&](QWidget* editor) {
    EXPECT_EQ(QStringList({"№ 1 Без названия", "№ 2 Касса 2", "№ 3 Без названия"}),
              Entries(editor));
    // Rows count from 0 and device numbers from 1, so device 2 stands in row 1.
    EXPECT_EQ(1, Find<QListWidget>(editor, "lbDevice")->currentRow());
    EXPECT_EQ("Касса 2", Text(editor, "edtDeviceName"));
    Click(editor, "btnClose");
  });
}

// Two sessions on the same driver. The first picks device 2 and must leave Apply disabled; the
// choice outlives the frame's Cancel, so the second session opens on device 2 and renames it,
// which must enable Apply.
TEST_F(DeviceEditorTest, SelectingIsNoChangeRenamingIs) {
  AddDevices(1);
  Edit(
      [&](QWidget* editor) {
        auto* list = Find<QListWidget>(editor, "lbDevice");
        // The list's viewport receives the mouse, and visualItemRect gives its coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(1)).center());
        EXPECT_EQ(2, Prop(Drv, &IZelvo::get_CurrentDeviceNumber));
        QTest::keyClick(list, Qt::Key_Return);  // closes
      },
      [&](QWidget* frame, QWidget*) { EXPECT_FALSE(Find(frame, "btnApply")->isEnabled()); });
  Edit(
      [&](QWidget* editor) {
        auto* name = Find<QLineEdit>(editor, "edtDeviceName");
        name->setFocus();
        name->selectAll();
        // Typed in two parts to show that the driver and the list follow the typing itself: both
        // already hold "Ка" while the edit still has the focus.
        Type(name, "Ка");
        EXPECT_EQ("Ка", Prop(Drv, &IZelvo::get_CurrentDeviceName));
        EXPECT_EQ("№ 2 Ка", Entries(editor).value(1));
        Type(name, "сса");
        EXPECT_EQ("Касса", Prop(Drv, &IZelvo::get_CurrentDeviceName));
        EXPECT_EQ("№ 2 Касса", Entries(editor).value(1));
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_TRUE(editor->isVisible());  // Enter in the name does not close
        Click(editor, "btnClose");
      },
      [&](QWidget* frame, QWidget* page) {
        EXPECT_TRUE(Find(frame, "btnApply")->isEnabled());
        // The page's box has to show the new name once the editor is closed, without the frame
        // being reopened.
        EXPECT_EQ("№ 2 Касса", Find<QComboBox>(page, "cbDevice")->currentText());
      });
}

// The name is kept in the code page: what it cannot hold is refused as it
// is typed, the rest is taken.
TEST_F(DeviceEditorTest, NameRefusesCharactersOutsideTheCodePage) {
  Edit([&](QWidget* editor) {
    auto* name = Find<QLineEdit>(editor, "edtDeviceName");
    name->setFocus();
    name->selectAll();
    // Five characters are typed and three stay: the second and the third are refused, while the
    // euro sign is kept. The edit, the driver and the list must agree on the result.
    Type(name, "К中✓а€");
    EXPECT_EQ("Ка€", name->text());
    EXPECT_EQ("Ка€", Prop(Drv, &IZelvo::get_CurrentDeviceName));
    EXPECT_EQ("№ 1 Ка€", Entries(editor).value(0));
    Click(editor, "btnClose");
  });
}

// A right click on another device opens the menu for the current one: its
// "Удалить" deletes device 2, under which the menu was not opened.
TEST_F(DeviceEditorTest, RightClickOpensTheMenuWithoutChoosing) {
  AddDevices(2);
  Drv->put_CurrentDeviceNumber(2);
  Edit([&](QWidget* editor) {
    auto* list = Find<QListWidget>(editor, "lbDevice");
    QStringList menu;
    QTimer look;
    // The menu is handled from a timer because sending the menu request below does not return
    // until the menu has gone. The comparison of the collected captions after it relies on that.
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!popup) return;
      look.stop();
      for (QAction* action : popup->actions()) menu << action->text();
      // Checked while the menu is open: the right press on row 2 has moved neither the driver's
      // current device nor the list's row from device 2.
      EXPECT_EQ(2, Prop(Drv, &IZelvo::get_CurrentDeviceNumber));
      EXPECT_EQ(1, list->currentRow());
      for (QAction* action : popup->actions())
        if (action->text() == "Удалить") popup->setActiveAction(action);
      // Return triggers the entry made active just above, and so closes the menu.
      QTest::keyClick(popup, Qt::Key_Return);
    });
    look.start(10);
    // The press, then the menu request the window system makes of it.
    const QPoint point = list->visualItemRect(list->item(2)).center();
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, point);
    QContextMenuEvent request(QContextMenuEvent::Mouse, point, list->viewport()->mapToGlobal(point));
    QApplication::sendEvent(list->viewport(), &request);
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, point);
    EXPECT_EQ(QStringList({"Добавить", "Удалить"}), menu);
    // The deletion may come after the menu has closed, so the list is given time to shrink from
    // three entries to two.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Entries(editor).size() == 2; }, 10000));
    // Device 3, the one under the pointer, is still there.
    EXPECT_EQ(QStringList({"№ 1 Без названия", "№ 3 Без названия"}), Entries(editor));
    Click(editor, "btnClose");
  });
}

// Devices 1 and 3 remain after the deletion. The new device takes the free number 2, not 4, but
// goes to the end of the list: number 2 is then in row 2, and both the row and the current number
// must point to it.
TEST_F(DeviceEditorTest, AddFillsTheGap) {
  AddDevices(2);
  Drv->put_CurrentDeviceNumber(2);
  LONG unused = 0;
  Drv->DeleteDevice(&unused);
  Edit([&](QWidget* editor) {
    Click(editor, "btnAdd");
    EXPECT_EQ(QStringList({"№ 1 Без названия", "№ 3 Без названия", "№ 2 Без названия"}),
              Entries(editor));
    EXPECT_EQ(2, Find<QListWidget>(editor, "lbDevice")->currentRow());
    EXPECT_EQ(2, Prop(Drv, &IZelvo::get_CurrentDeviceNumber));
    Click(editor, "btnClose");
  });
}

TEST_F(DeviceEditorTest, DeleteThroughTheMenuKey) {
  AddDevices(2);
  Drv->put_CurrentDeviceNumber(2);
  Edit([&](QWidget* editor) {
    auto* list = Find<QListWidget>(editor, "lbDevice");
    list->setFocus();
    // The key reaches the menu's shortcut through the focus the window
    // system reports, which follows a moment later on a busy machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusObject() == list; }, 10000));
    QTest::keyClick(list, Qt::Key_Delete);
    // Read straight after the key, without a wait: the shortcut deletes before keyClick returns.
    EXPECT_EQ(QStringList({"№ 1 Без названия", "№ 3 Без названия"}), Entries(editor));
    EXPECT_EQ(3, Prop(Drv, &IZelvo::get_CurrentDeviceNumber));  // the next one
    Click(editor, "btnClose");
  });
}

// The two limits of the list: the last device cannot be deleted, and a hundredth cannot be added.
// A refusal has to leave the entries as they were and Apply disabled.
TEST_F(DeviceEditorTest, RefusedChangesShowTheDriversMessage) {
  const struct {
    int Devices;
    const char* Button;
    const char* Message;
  } cases[] = {{1, "btnDelete", "Невозможно удалить устройство"},
               {99, "btnAdd", "Невозможно добавить устройство"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Button);
    // The driver is kept between the cases, so only the difference is added: 1 - 1 = 0 devices for
    // the first case, 99 - 1 = 98 for the second.
    AddDevices(c.Devices - Prop(Drv, &IZelvo::get_DeviceCount));
    Edit(
        [&](QWidget* editor) {
          const QStringList before = Entries(editor);
          QString text;
          ExpectMessageBox(&text);
          Click(editor, c.Button);
          EXPECT_EQ(c.Message, text);
          EXPECT_EQ(before, Entries(editor));
          Click(editor, "btnClose");
        },
        [&](QWidget* frame, QWidget*) {
          EXPECT_FALSE(Find(frame, "btnApply")->isEnabled()) << c.Button;
        });
  }
}

// The error of the refused delete must not be taken for the result of the add that follows. No
// answer is armed for a second box, so the add has to succeed without raising one.
TEST_F(DeviceEditorTest, AddAfterARefusedDeleteIsNoError) {
  Edit([&](QWidget* editor) {
    QString text;
    ExpectMessageBox(&text);
    Click(editor, "btnDelete");
    EXPECT_EQ("Невозможно удалить устройство", text);
    Click(editor, "btnAdd");
    EXPECT_EQ(QStringList({"№ 1 Без названия", "№ 2 Без названия"}), Entries(editor));
    Click(editor, "btnClose");
  });
}

}  // namespace
