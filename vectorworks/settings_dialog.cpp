/*
 * Builds the settings window's widgets in code, connects them to the dialog's slots, and turns
 * user actions into the SendSettings and Update signals. setupUi creates the widget tree and
 * retranslateUi fills in every visible text. The owner fills the dialog through SetQuality,
 * SetImgPath and SetUpdateFlag. On OK, ReceiveData reports the combo index and the path label's
 * text before the dialog closes, and onSettingsAccepted stores those two values through a writer
 * the caller supplies.
 */
#include "vectorworks/settings_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Looks the text up in the "Settings" translation context; SettingsUi is not a QObject, so its
// methods use this helper.
QString tr(const char* text) {
    return QCoreApplication::translate("Settings", text);
}

// Qualities from this index on send enough scene data to deserve the tip.
constexpr int kFirstHeavyQuality = 3;

}  // namespace

void SettingsUi::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QString::fromUtf8("Settings"));
    dialog->resize(262, 250);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(dialog->sizePolicy().hasHeightForWidth());
    dialog->setSizePolicy(policy);

    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));

    checkUpdate = new QPushButton(dialog);
    checkUpdate->setObjectName(QString::fromUtf8("checkUpdate"));
    verticalLayout->addWidget(checkUpdate);

    tessellation = new QGroupBox(dialog);
    tessellation->setObjectName(QString::fromUtf8("tessellation"));
    verticalLayout_2 = new QVBoxLayout(tessellation);
    verticalLayout_2->setObjectName(QString::fromUtf8("verticalLayout_2"));
    comboBox = new QComboBox(tessellation);
    // The five items start without text; retranslateUi names indices 0 to 4, so the item count
    // here and those indices must change together.
    for (int i = 0; i < 5; ++i) comboBox->addItem(QString());
    comboBox->setObjectName(QString::fromUtf8("comboBox"));
    verticalLayout_2->addWidget(comboBox);
    tess_tip = new QLabel(tessellation);
    tess_tip->setObjectName(QString::fromUtf8("tess_tip"));
    verticalLayout_2->addWidget(tess_tip);
    verticalLayout->addWidget(tessellation);

    texturePath = new QGroupBox(dialog);
    texturePath->setObjectName(QString::fromUtf8("texturePath"));
    verticalLayout_3 = new QVBoxLayout(texturePath);
    verticalLayout_3->setObjectName(QString::fromUtf8("verticalLayout_3"));
    imgPath = new QLabel(texturePath);
    imgPath->setObjectName(QString::fromUtf8("imgPath"));
    // The fixed size clips a long path, so SetImgPath also puts the full path in the tooltip.
    imgPath->setFixedSize(220, 12);
    verticalLayout_3->addWidget(imgPath);
    changePath = new QPushButton(texturePath);
    changePath->setObjectName(QString::fromUtf8("changePath"));
    verticalLayout_3->addWidget(changePath);
    verticalLayout->addWidget(texturePath);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QString::fromUtf8("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    retranslateUi(dialog);
    comboBox->setCurrentIndex(0);
}

void SettingsUi::retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(tr("Vantrel - [*] - Settings"));
    checkUpdate->setText(tr("Already the latest version"));
    tessellation->setTitle(tr("Tessellation quality"));
    comboBox->setItemText(0, tr("Project default"));
    comboBox->setItemText(1, tr("Low"));
    comboBox->setItemText(2, tr("Medium"));
    comboBox->setItemText(3, tr("High"));
    comboBox->setItemText(4, tr("Very High"));
    tess_tip->setText(tr("Choose sync with less scene data."));
    texturePath->setTitle(tr("Texture Image Path"));
    imgPath->setText(tr("C:\\"));
    changePath->setText(tr("Change Path For Texture Image"));
}

Settings::Settings(QWidget* parent)
    : QDialog(parent),
      chooseFolder_([](QWidget* owner, const QString& caption, const QString& start) {
          // The default chooser opens the system's folder dialog at the given start folder,
          // showing folders only.
          return QFileDialog::getExistingDirectory(owner, caption, start,
                                                   QFileDialog::ShowDirsOnly);
      }) {
    ui_.setupUi(this);
    connect(ui_.changePath, &QPushButton::clicked, this, &Settings::ChangeImgPathClicked);
    connect(ui_.checkUpdate, &QPushButton::clicked, this, &Settings::UpdateClicked);
    // This is connected before accept, so SendSettings is emitted while the dialog is still open:
    // Qt calls one signal's slots in connection order.
    connect(ui_.buttonBox, &QDialogButtonBox::accepted, this, &Settings::ReceiveData);
    connect(ui_.buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui_.comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &Settings::ComboxSelect);
    // setupUi chose index 0 before this connection existed, so no signal fired; this call sets the
    // tip's first visibility, which is hidden for index 0.
    ComboxSelect(ui_.comboBox->currentIndex());
}

Settings::~Settings() = default;

void Settings::SetQuality(int index) {
    // A different index emits currentIndexChanged, which runs ComboxSelect and updates the tip.
    ui_.comboBox->setCurrentIndex(index);
}

void Settings::SetImgPath(const QString& path) {
    ui_.imgPath->setText(path);
    ui_.imgPath->setToolTip(path);
}

void Settings::SetUpdateFlag(bool available) {
    ui_.checkUpdate->setText(available ? tr("New Version") : tr("Up to date"));
}

void Settings::ChangeImgPathClicked() {
    // The file system's root stands where the Windows build starts, at "C:\".
    const QString chosen = QDir::toNativeSeparators(
        chooseFolder_(this, tr("choose src Directory."), QDir::rootPath()));
    // A cancelled dialog (empty text) or a path that is not a folder keeps the previous path.
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir())
        return;
    SetImgPath(chosen);
}

void Settings::UpdateClicked() {
    Q_EMIT Update();
}

void Settings::ReceiveData() {
    Q_EMIT SendSettings(ui_.comboBox->currentIndex(), ui_.imgPath->text());
}

void Settings::ComboxSelect(int) {
    // Indices 3 (High) and 4 (Very High) show the tip, and 0 to 2 hide it. The argument is ignored
    // in favour of the combo's own index, so the constructor can call this directly.
    ui_.tess_tip->setVisible(ui_.comboBox->currentIndex() >= kFirstHeavyQuality);
}

namespace vectorworks {

void onSettingsAccepted(int quality, const QString& path, const SettingWriter& write) {
    // Quality 3 is written as the text "3". The writer returns nothing, so a failed write is not
    // seen here.
    write(kQualityKey, std::to_string(quality));
    write(kTexturePathKey, path.toUtf8().toStdString());
}

}  // namespace vectorworks
