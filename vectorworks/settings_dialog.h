// The module's settings window: tessellation quality, the folder for exported texture
// images, and the plug-in update button. Built without a parent; the plug-in context
// fills it before each opening and receives its two signals.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The dialog's widgets, created in this order by setupUi.
struct SettingsUi {
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* checkUpdate = nullptr;
    QGroupBox* tessellation = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QComboBox* comboBox = nullptr;
    QLabel* tess_tip = nullptr;
    QGroupBox* texturePath = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* imgPath = nullptr;
    QPushButton* changePath = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class Settings : public QDialog {
    Q_OBJECT

public:
    // Asks for a folder; returns the chosen one or an empty text when cancelled.
    using FolderChooser =
        std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;

    explicit Settings(QWidget* parent = nullptr);
    ~Settings() override;

    void SetQuality(int index);
    void SetImgPath(const QString& path);  // label text and its tooltip
    void SetUpdateFlag(bool available);    // "New Version" or "Up to date"

    // The system's folder chooser unless replaced (tests replace it).
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }
    const SettingsUi& ui() const { return ui_; }

Q_SIGNALS:
    void SendSettings(int quality, QString path);
    void Update();

public Q_SLOTS:
    void ChangeImgPathClicked();
    void UpdateClicked();
    void ReceiveData();
    void ComboxSelect(int select);

private:
    SettingsUi ui_;
    FolderChooser chooseFolder_;
};

namespace vectorworks {

// The settings file's key names, as files already written spell them.
inline constexpr const char* kQualityKey = "TessllationQuality";
inline constexpr const char* kTexturePathKey = "TextureImgPath";

// Writes one setting (UTF-8 key and value) to the settings file.
using SettingWriter = std::function<void(const std::string& key, const std::string& value)>;

// The dialog's accept: the quality as decimal text first, then the folder as UTF-8.
void onSettingsAccepted(int quality, const QString& path, const SettingWriter& write);

}  // namespace vectorworks
