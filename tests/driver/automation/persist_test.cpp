// The driver object's IPersistMemory end to end, and the snapshot a
// property page takes through it.
#include "tests/driver/automation/AutomationTest.h"

#include <vector>

#include "driver/automation/cuAxUtil.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace AutomationTest {
namespace {

// Moves the driver's device list out and in as a memory image and checks what other driver objects
// then see. The fixture creates one driver and takes its IPersistMemory; the tests save an image
// and load it into a second driver, or let TPersistOleObject take a snapshot before the list
// changes and restore it afterwards. New drivers read their list from the registry, so what one
// test stores would reach the next if the key were not deleted after each.
const char* const DevicesKey = "Software\\Kelvora\\Zelvo\\Zelvo2\\Devices";

class TPersistTest : public ::testing::Test {
protected:
  void SetUp() override {
    Drv = CreateDriver();
    ASSERT_TRUE(Drv);
    Persist = Drv.As<IPersistMemory>();
    ASSERT_TRUE(Persist);
  }
  // The other tests expect a store without devices.
  void TearDown() override {
    Persist.Reset();
    Drv.Reset();
    TRegistry().DeleteKey(DevicesKey);
  }
  // The buffer gets exactly the size GetSizeMax reports, since Save refuses a larger one.
  std::vector<BYTE> Save() {
    ULONG size = 0;
    EXPECT_EQ(S_OK, Persist->GetSizeMax(&size));
    std::vector<BYTE> image(size);
    EXPECT_EQ(S_OK, Persist->Save(image.data(), TRUE, size));
    return image;
  }
  LONG Count(const TComPtr<IZelvo>& drv) { return Prop(drv, &IZelvo::get_DeviceCount); }

  TComPtr<IZelvo> Drv;
  TComPtr<IPersistMemory> Persist;
};

TEST_F(TPersistTest, DefaultListAndTheFixedAnswers) {
  CLSID clsid{};
  ASSERT_EQ(S_OK, Persist->GetClassID(&clsid));
  EXPECT_EQ(clsid, CLSID_Zelvo);
  EXPECT_EQ(E_NOTIMPL, Persist->IsDirty());
  EXPECT_EQ(E_NOTIMPL, Persist->InitNew());
  ULONG size = 0;
  ASSERT_EQ(S_OK, Persist->GetSizeMax(&size));
  EXPECT_EQ(182u, size);
  std::vector<BYTE> image(183);
  // The two directions treat size differently: with 182 reported, Save refuses 183 but accepts
  // 181, while Load refuses 181.
  EXPECT_EQ(E_UNEXPECTED, Persist->Save(image.data(), FALSE, 183));
  ASSERT_EQ(S_OK, Persist->Save(image.data(), FALSE, 181));
  // The vector starts zeroed, so 0xFF shows that the accepted Save wrote into it.
  EXPECT_EQ(0xFF, image[0]);
  EXPECT_EQ(E_UNEXPECTED, Persist->Load(image.data(), 181));
  EXPECT_EQ(E_UNEXPECTED, Persist->Load(nullptr, 182));
  EXPECT_EQ(1, Count(Drv));
  // Neither saving nor a refused Load has created the key.
  EXPECT_FALSE(TRegistry().KeyExists(DevicesKey));
}

TEST_F(TPersistTest, LoadReplacesTheListAndWritesTheRegistry) {
  LONG value = 0;
  ASSERT_EQ(S_OK, Drv->AddDevice(&value));
  ASSERT_EQ(S_OK, Drv->put_CurrentDeviceName(TBStr(Utf8ToAnsi("Колонка 2")).Get()));
  ASSERT_EQ(S_OK, Drv->put_ECRAddress(77));
  const std::vector<BYTE> image = Save();

  TComPtr<IZelvo> other = CreateDriver();
  // Still one device: the one added to Drv has not reached the registry that a new object reads.
  EXPECT_EQ(1, Count(other));
  ASSERT_EQ(S_OK, other.As<IPersistMemory>()->Load(const_cast<BYTE*>(image.data()),
                                                    static_cast<ULONG>(image.size())));
  EXPECT_EQ(2, Count(other));
  EXPECT_EQ(2, Prop(other, &IZelvo::get_CurrentDeviceNumber));
  EXPECT_EQ(77, Prop(other, &IZelvo::get_ECRAddress));

  TComPtr<IZelvo> fresh = CreateDriver();  // its list comes from the registry
  EXPECT_EQ(2, Count(fresh));
  EXPECT_EQ("Колонка 2", Prop(fresh, &IZelvo::get_CurrentDeviceName));
}

TEST_F(TPersistTest, SnapshotUndoesChangesOfTheList) {
  cuAxUtil::TPersistOleObject snapshot;
  snapshot.SetObject(TOleVariant(static_cast<IDispatch*>(Drv.Get())));
  snapshot.TakeSnapshot();
  LONG value = 0;
  ASSERT_EQ(S_OK, Drv->AddDevice(&value));
  ASSERT_EQ(S_OK, Drv->AddDevice(&value));
  EXPECT_EQ(3, Count(Drv));
  snapshot.Restore();
  EXPECT_EQ(1, Count(Drv));
  // A new driver also finds one device, so the two added ones survive neither in the restored
  // object nor in the stored list.
  EXPECT_EQ(1, Count(CreateDriver()));
}

}  // namespace
}  // namespace AutomationTest
