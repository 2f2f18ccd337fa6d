/*
 * Tests the Settings dialog on its own. It checks the widget names and texts it is built with, and
 * the order in which its meta-object lists its signals and slots. It checks how SetQuality shows
 * or hides the tessellation tip, and how the OK, Cancel, change-path and update buttons drive
 * SendSettings and Update. Each test gets a new dialog from DialogFixture. The folder chooser is
 * swapped through setFolderChooser, so no native dialog ever opens. The last test checks that
 * QtOwner deletes a replaced dialog, and deletes the held one while the application quits.
 */
#include "vectorworks/settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/ms/temp_dir.h"
#include "tests/vectorworks/qt_application.h"
#include "vectorworks/qt_owner.h"

namespace {

using link_test::application;

// Members initialise in declaration order, so the shared QApplication exists before the Settings
// widget is built, as Qt requires for any widget; the unique_ptr deletes the dialog after each
// test.
struct DialogFixture : ::testing::Test {
    QApplication& app = application();
    std::unique_ptr<Settings> dialog = std::make_unique<Settings>();
};

TEST_F(DialogFixture, BuildsTheWidgetsWithTheirNamesAndTexts) {
    EXPECT_STREQ(dialog->metaObject()->className(), "Settings");
    EXPECT_EQ(dialog->objectName(), "Settings");
    // Right after building, the title still holds Qt's [*] placeholder; the settings button test
    // shows the opened dialog with a version in its place.
    EXPECT_EQ(dialog->windowTitle(), "Vantrel - [*] - Settings");
    const SettingsUi& ui = dialog->ui();
    EXPECT_EQ(ui.checkUpdate->objectName(), "checkUpdate");
    // The built text differs from both texts SetUpdateFlag writes ("New Version" and "Up to
    // date").
    EXPECT_EQ(ui.checkUpdate->text(), "Already the latest version");
    EXPECT_EQ(ui.tessellation->title(), "Tessellation quality");
    ASSERT_EQ(ui.comboBox->count(), 5);
    const char* items[] = {"Project default", "Low", "Medium", "High", "Very High"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ui.comboBox->itemText(i), items[i]);
    EXPECT_EQ(ui.comboBox->currentIndex(), 0);
    EXPECT_EQ(ui.tess_tip->text(), "Choose sync with less scene data.");
    EXPECT_EQ(ui.texturePath->title(), "Texture Image Path");
    EXPECT_EQ(ui.imgPath->text(), "C:\\");
    EXPECT_EQ(ui.imgPath->size(), QSize(220, 12));
    EXPECT_EQ(ui.changePath->text(), "Change Path For Texture Image");
    EXPECT_EQ(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Signals and slots in their order, as the meta-object lists them.
    const QMetaObject* meta = dialog->metaObject();
    std::vector<std::string> methods;
    // Starting at methodOffset skips the methods QDialog and its bases declare, so only the
    // signals and slots of Settings itself are listed.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        methods.push_back(meta->method(i).methodSignature().toStdString());
    EXPECT_EQ(methods, (std::vector<std::string>{"SendSettings(int,QString)", "Update()",
                                                 "ChangeImgPathClicked()", "UpdateClicked()",
                                                 "ReceiveData()", "ComboxSelect(int)"}));
}

TEST_F(DialogFixture, TipShowsOnlyForHighAndVeryHigh) {
    dialog->show();
    // isVisible needs the dialog shown, hence show() first; index 0 leaves the tip hidden.
    EXPECT_FALSE(dialog->ui().tess_tip->isVisible());  // index 0 right after building
    struct Case {
        int index;
        bool tip;
    } cases[] = {{3, true}, {0, false}, {4, true}, {1, false}, {2, false}, {4, true}};
    for (const auto& c : cases) {
        dialog->SetQuality(c.index);
        EXPECT_EQ(dialog->ui().tess_tip->isVisible(), c.tip) << c.index;
    }
}

TEST_F(DialogFixture, SettersFillQualityFolderAndUpdateText) {
    dialog->SetQuality(2);
    dialog->SetImgPath("/home/designer/textures");
    EXPECT_EQ(dialog->ui().comboBox->currentText(), "Medium");
    EXPECT_EQ(dialog->ui().imgPath->text(), "/home/designer/textures");
    // SetImgPath sets the label's tooltip as well as its text.
    EXPECT_EQ(dialog->ui().imgPath->toolTip(), "/home/designer/textures");
    dialog->SetUpdateFlag(true);
    EXPECT_EQ(dialog->ui().checkUpdate->text(), "New Version");
    dialog->SetUpdateFlag(false);
    EXPECT_EQ(dialog->ui().checkUpdate->text(), "Up to date");
}

TEST_F(DialogFixture, OkSendsQualityAndFolderAndAcceptWritesBothKeysInOrder) {
    ms::test::TempDir folder;
    std::vector<std::pair<std::string, std::string>> written;
    // The handler hands quality and path to onSettingsAccepted with a writer that only records key
    // and value, so the test sees the write order without touching any settings file.
    QObject::connect(dialog.get(), &Settings::SendSettings, [&](int quality, QString path) {
        vectorworks::onSettingsAccepted(
            quality, path,
            [&](const std::string& k, const std::string& v) { written.emplace_back(k, v); });
    });
    QString askedCaption, askedStart;
    // The chooser answers with the temporary folder, which exists, so the label takes it over.
    dialog->setFolderChooser([&](QWidget*, const QString& caption, const QString& start) {
        askedCaption = caption;
        askedStart = start;
        return QString::fromStdString(folder.path());
    });
    dialog->show();
    dialog->SetImgPath("/old");
    dialog->ui().comboBox->setCurrentIndex(4);
    dialog->ui().changePath->click();
    EXPECT_EQ(askedCaption, "choose src Directory.");
    // The chooser opens at the file-system root even though the label reads "/old".
    EXPECT_EQ(askedStart, QDir::rootPath());
    EXPECT_EQ(dialog->ui().imgPath->text().toStdString(), folder.path());

    dialog->ui().buttonBox->button(QDialogButtonBox::Ok)->click();
    // Combo index 4 is written as the text "4", then the chosen folder, in that order.
    EXPECT_EQ(written, (std::vector<std::pair<std::string, std::string>>{
                           {"TessllationQuality", "4"}, {"TextureImgPath", folder.path()}}));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(DialogFixture, UnchangedOkSendsTheCurrentTextAndCancelSendsNothing) {
    std::vector<std::pair<int, QString>> sent;
    QObject::connect(dialog.get(), &Settings::SendSettings,
                     [&](int quality, QString path) { sent.emplace_back(quality, path); });
    // A path with a space and a trailing slash is sent back exactly as set.
    dialog->SetImgPath("/user folder/");
    dialog->show();
    dialog->ui().buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(dialog->isVisible());
    dialog->show();  // the same object opens again
    dialog->ui().buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(sent.size(), 1u);
    // Quality 0 because the combo box was never moved from its built index.
    EXPECT_EQ(sent[0].first, 0);
    EXPECT_EQ(sent[0].second, "/user folder/");
}

TEST_F(DialogFixture, AFolderThatDoesNotExistOrACancelledChooserKeepsTheText) {
    ms::test::TempDir folder;
    ms::test::makeFile(folder / "file.png", "x");
    dialog->SetImgPath("/kept");
    // The three answers are a path that does not exist, a regular file, and an empty string as
    // from a cancelled chooser; none is an existing directory, so the label keeps "/kept".
    for (QString answer : {QString::fromStdString(folder / "missing"),
                           QString::fromStdString(folder / "file.png"), QString()}) {
        dialog->setFolderChooser([&](QWidget*, const QString&, const QString&) { return answer; });
        dialog->ui().changePath->click();
        EXPECT_EQ(dialog->ui().imgPath->text(), "/kept") << answer.toStdString();
    }
}

TEST_F(DialogFixture, UpdateButtonEmitsUpdate) {
    int updates = 0;
    QObject::connect(dialog.get(), &Settings::Update, [&] { ++updates; });
    dialog->ui().checkUpdate->click();
    EXPECT_EQ(updates, 1);
}

TEST(QtOwner, ReplacingDeletesTheOldDialogAndQuittingDeletesTheHeldOne) {
    QApplication& app = application();
    // reset deletes the object it replaces, which is why first becomes null at once.
    vectorworks::QtOwner<Settings> owner;  // outlives the event loop, as statics do
    owner.reset(new Settings);
    QPointer<Settings> first = owner.get();
    owner.reset(new Settings);
    EXPECT_TRUE(first.isNull());
    QPointer<Settings> second = owner.get();
    // singleShot(0) queues the quit, so exec returns as soon as it has run; the owner must have
    // deleted its dialog by then.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    // Deleted while the application object still exists.
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(owner.get(), nullptr);
}

}  // namespace
