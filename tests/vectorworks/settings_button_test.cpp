// Mode-bar button 4: the settings dialog, opened on the application's thread only.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/qt_application.h"
#include "vectorworks/settings_dialog.h"
#include "vectorworks/settings_file.h"

namespace link_test {
namespace {

using vectorworks::getPluginContext;

class SettingsButtonTest : public HostTest {
protected:
    void TearDown() override {
        // The application's quit deletes the dialog the context holds, while Qt lives.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
        EXPECT_EQ(getPluginContext().settingsDialog(), nullptr);
        HostTest::TearDown();
    }
    QApplication& app = application();
};

TEST_F(SettingsButtonTest, OpensTheDialogFilledFromTheSettingsFileAndSavesItsAccept) {
    ASSERT_TRUE(vectorworks::saveSetting("TessllationQuality", "3"));
    ASSERT_TRUE(vectorworks::saveSetting("TextureImgPath", "/textures/A"));
    auto& context = getPluginContext();
    context.dispatchModeBarButton(4);
    Settings* dialog = context.settingsDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    const SettingsUi& ui = dialog->ui();
    EXPECT_EQ(ui.comboBox->currentIndex(), 3);
    EXPECT_FALSE(ui.tess_tip->isHidden());
    EXPECT_EQ(ui.imgPath->text(), "/textures/A");
    EXPECT_EQ(ui.checkUpdate->text(), "Up to date");
    EXPECT_EQ(dialog->windowTitle(), "Vantrel - 1.3.0.0008 - Settings");
    // A title bar with the title and the close button only (Qt adds the system menu
    // that carries the close button).
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags & (Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));

    // Opening again keeps the dialog and its title, and refills it.
    dialog->close();
    ASSERT_TRUE(vectorworks::saveSetting("TessllationQuality", "1"));
    context.dispatchModeBarButton(4);
    EXPECT_EQ(context.settingsDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(ui.comboBox->currentIndex(), 1);
    EXPECT_TRUE(ui.tess_tip->isHidden());
    EXPECT_EQ(dialog->windowTitle(), "Vantrel - 1.3.0.0008 - Settings");

    // OK writes both keys; the update button without a known upgrade does nothing.
    ui.comboBox->setCurrentIndex(4);
    dialog->SetImgPath("/textures/B");
    ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(vectorworks::readSetting("TessllationQuality"), "4");
    EXPECT_EQ(vectorworks::readSetting("TextureImgPath"), "/textures/B");
    ui.checkUpdate->click();
    EXPECT_TRUE(trackedEvents().empty());

    // New commands drop the old dialog.
    QPointer<Settings> old = dialog;
    context.createCommands();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(context.settingsDialog(), nullptr);
}

TEST_F(SettingsButtonTest, OffTheApplicationsThreadTheButtonDoesNothing) {
    host.runOnMain([] { getPluginContext().dispatchModeBarButton(4); });
    EXPECT_EQ(getPluginContext().settingsDialog(), nullptr);
}

}  // namespace
}  // namespace link_test
