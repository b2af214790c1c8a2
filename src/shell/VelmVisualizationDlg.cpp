/*
 * Shows the map picture at the size a chosen device's screen would have on the user's monitor. The
 * dialog loads only the picture of the given document into its own passive document. It shows that
 * picture in a view without scroll bars, sized from the device table and the monitor's
 * measurements, and caps zooming at the device's largest magnification. Picking another device
 * stores it as the current one and accepts the dialog, so the caller can open it again for that
 * device.
 */
#include "shell/VelmVisualizationDlg.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace velm {

CVelmImageViewVisualization::CVelmImageViewVisualization(CVelmDoc &doc, QWidget *parent)
    : CVelmImageView(doc, parent)
{
    setObjectName("VisualizationView");
    // The window is the device's screen: no scroll bars, also when zoomed in; the
    // picture is panned by dragging it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setPointCreationAllowed(false);
    setMinimumSize(1, 1);
}

// Falls back to the primary screen when there is no widget or the widget has no screen. With no
// screen at all, it returns the default metrics.
MonitorMetrics CVelmVisualizationDlg::monitorOf(const QWidget *widget)
{
    const QScreen *screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    MonitorMetrics m;
    if (!screen)
        return m;
    m.horizontalPixels = screen->size().width();
    m.verticalPixels = screen->size().height();
    m.widthMillimetres = screen->physicalSize().width();
    m.heightMillimetres = screen->physicalSize().height();
    m.logicalDpiX = screen->logicalDotsPerInchX();
    if (m.widthMillimetres <= 0 || m.heightMillimetres <= 0) {
        // A monitor that does not tell its size: take its nominal pixels per inch.
        const double dpiX = screen->physicalDotsPerInchX() > 0 ? screen->physicalDotsPerInchX() : m.logicalDpiX;
        const double dpiY = screen->physicalDotsPerInchY() > 0 ? screen->physicalDotsPerInchY() : m.logicalDpiX;
        // A monitor that reports no physical size is measured from pixels per inch. For example,
        // 1920 pixels at 96 dpi give 1920 / 96 × 25.4 = 508 mm.
        m.widthMillimetres = m.horizontalPixels / dpiX * 25.4;
        m.heightMillimetres = m.verticalPixels / dpiY * 25.4;
    }
    return m;
}

CVelmVisualizationDlg::CVelmVisualizationDlg(const CVelmDoc &doc, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle("Visualization");
    setObjectName("VisualizationDialog");
    // Only the picture is loaded into the dialog's own document, so the caller's document is never
    // touched.
    m_doc.LoadPictureOnly(doc.picturePath());

    const DeviceScreen &device = CurrentDevice();
    // The parent's monitor is used, since the dialog itself is not yet placed on a screen.
    const MonitorMetrics monitor = monitorOf(parent ? parent : this);

    m_picture = new CVelmImageViewVisualization(m_doc, this);
    m_picture->setMaximumZoom(VisualizationMaximumZoom(device, monitor.logicalDpiX));

    m_devices = new QComboBox(this);
    m_devices->setObjectName("DeviceList");
    for (const DeviceScreen &row : DeviceScreenTable())
        m_devices->addItem(QString::fromStdString(row.name));
    m_devices->setCurrentIndex(CurrentDeviceIndex());
    m_devices->setMaxVisibleItems(int(DeviceScreenTable().size()));
    connect(m_devices, &QComboBox::currentIndexChanged, this, &CVelmVisualizationDlg::deviceChosen);

    m_caption = new QLabel("Current picture:", this);
    m_close = new QPushButton("Close", this);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);

    const ScreenSize size = ScreenSizeOnMonitor(device, monitor);
    // Each side is kept to at least one pixel, so a device that measures under a pixel still gets
    // a window.
    m_picture->setFixedSize(std::max(1, size.width), std::max(1, size.height));

    auto *top = new QHBoxLayout;
    top->addWidget(m_devices, 1);
    top->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_caption);
    layout->addWidget(m_picture, 0, Qt::AlignHCenter);
    // The dialog takes its contents' size and cannot be resized, so the picture keeps the device's
    // measured size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CVelmVisualizationDlg::deviceChosen(int index)
{
    // An index of -1, as comes when the list is cleared, and the device already current are both
    // ignored.
    if (index < 0 || index == CurrentDeviceIndex())
        return;
    SetCurrentDeviceIndex(index);
    accept();
}

} // namespace velm
