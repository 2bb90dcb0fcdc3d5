#include "ui/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/app_icon.h"
#include "ui/controls.h"
#include "ui/paint.h"
#include "ui/qt/qt_canvas.h"

namespace pelicove::ui {
namespace {

// Qt takes "&" in a button's or a menu item's text as a mnemonic prefix; the tables mean it as
// an ampersand.
QString plainLabel(const char* text) {
  return QString::fromUtf8(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The tooltip as the logic gives it, which may carry the terminating 0 of its fixed field.
QString tooltipText(const std::u16string& tooltip) {
  const size_t end = tooltip.find(u'\0');
  const size_t n = end == std::u16string::npos ? tooltip.size() : end;
  return QString::fromUtf16(tooltip.data(), static_cast<qsizetype>(n));
}

// The pixel size of the Body font, smaller when the label would not fit the button otherwise (a
// face wider than kFontFace), down to 11 pixels.
int fittedPixelSize(const QPushButton& b, int width) {
  QFont font = QtFonts::instance().font(Font::Body);
  const QStyle* style = b.style();
  const int room = width - 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &b) -
                   2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &b);
  while (font.pixelSize() > 11 && QFontMetrics(font).horizontalAdvance(b.text()) > room) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  return font.pixelSize();
}

}  // namespace

void PostBox::post(std::function<void()> work) {
  MutexLock lock(mu_);
  if (target_ == nullptr) return;
  // Queued: only the event is posted here; the work runs on the target's thread, and is dropped
  // with the event when the target is destroyed first.
  QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
}

void PostBox::close() {
  MutexLock lock(mu_);
  target_ = nullptr;
}

QIcon appIconFromDrawing() {
  QIcon icon;
  for (int size : kWindowIconSizes) {
    const platform::RgbaPixels pixels = drawAppIcon(size);
    if (pixels.width < 1 || pixels.height < 1 ||
        pixels.pixels.size() <
            static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height) * 4) {
      continue;
    }
    const QImage image(pixels.pixels.data(), pixels.width, pixels.height, pixels.width * 4,
                       QImage::Format_RGBA8888);
    icon.addPixmap(QPixmap::fromImage(image.copy()));
  }
  return icon;
}

MainWindow::MainWindow(App* app, WindowActions actions)
    : app_(app), logic_(app, *this, std::move(actions)), posts_(std::make_shared<PostBox>(this)) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  move(kWindowLeft, kWindowTop);
  resize(kWindowWidth, kWindowHeight);
  const QIcon icon = appIconFromDrawing();
  if (!icon.isNull()) setWindowIcon(icon);

  // Every button in the Body font, at the one size at which each label fits.
  int buttonPixels = QtFonts::instance().font(Font::Body).pixelSize();
  for (const ControlDef& control : controlTable()) {
    auto* b = new QPushButton(plainLabel(control.text), this);
    b->setGeometry(control.left, control.top, control.width, control.height);
    if (!control.shownAtCreation) b->hide();
    const int id = control.id;
    QObject::connect(b, &QPushButton::clicked, this, [this, id] { logic_.onCommand(id); });
    buttons_[id] = b;
    buttonPixels = std::min(buttonPixels, fittedPixelSize(*b, control.width));
  }
  QFont buttonFont = QtFonts::instance().font(Font::Body);
  buttonFont.setPixelSize(buttonPixels);
  for (auto& [id, b] : buttons_) b->setFont(buttonFont);

  repaintTimer_.setSingleShot(true);
  QObject::connect(&repaintTimer_, &QTimer::timeout, this, [this] { update(); });

  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  QObject::connect(quit, &QShortcut::activated, this, [this] { logic_.exitFromTray(); });
}

MainWindow::~MainWindow() {
  posts_->close();
  destroyOnce();
}

void MainWindow::attachToApp() {
  logic_.attach(poster(&WindowLogic::onRefresh), poster(&WindowLogic::onPresentCritical),
                poster(&WindowLogic::onShowRequest));
}

std::function<void()> MainWindow::poster(void (WindowLogic::*handler)()) {
  return [box = posts_, this, handler] { box->post([this, handler] { (logic_.*handler)(); }); };
}

QPushButton* MainWindow::button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

void MainWindow::paintInto(QImage& image, int width, int height) const {
  QPainter painter(&image);
  QtCanvas canvas(painter);
  if (app_ != nullptr) {
    paint(*app_, logic_.noticeHover(), canvas, width, height);
  } else {
    paintWindow(canvas, width, height, PaintState{});
  }
}

QImage MainWindow::render(qreal devicePixelRatio) const {
  const int w = width();
  const int h = height();
  if (w < 1 || h < 1) return {};
  QImage image(static_cast<int>(std::ceil(w * devicePixelRatio)),
               static_cast<int>(std::ceil(h * devicePixelRatio)), QImage::Format_RGB32);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::black);
  paintInto(image, w, h);
  return image;
}

void MainWindow::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  if (w < 1 || h < 1) return;
  // This paint shows every change so far: a paint still armed would add nothing.
  repaintTimer_.stop();
  pacer_.painted(RepaintPacer::Clock::now());
  ++paints_;

  const qreal dpr = devicePixelRatioF();
  const QSize deviceSize(static_cast<int>(std::ceil(w * dpr)),
                         static_cast<int>(std::ceil(h * dpr)));
  if (buffer_.size() != deviceSize) buffer_ = QImage(deviceSize, QImage::Format_RGB32);
  buffer_.setDevicePixelRatio(dpr);
  paintInto(buffer_, w, h);
  QPainter(this).drawImage(QPoint(0, 0), buffer_);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  logic_.onMouseMove(p.x(), p.y());
  setCursor(logic_.handCursorAt(p.x(), p.y()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MainWindow::leaveEvent(QEvent*) {
  logic_.onMouseLeave();
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  logic_.onLeftButtonUp(p.x(), p.y());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window stays; the logic hides it, or minimises it without a notification area.
  event->ignore();
  logic_.onClose();
}

void MainWindow::setControlVisible(int id, bool visible) {
  if (QPushButton* b = button(id)) b->setVisible(visible);
}

void MainWindow::invalidate() {
  if (repaintTimer_.isActive()) return;  // the armed paint takes this request too
  const auto delay = pacer_.delayAt(RepaintPacer::Clock::now());
  if (delay.count() <= 0) {
    update();
  } else {
    repaintTimer_.start(delay);
  }
}

void MainWindow::hideWindow() {
  hide();
}

void MainWindow::minimiseWindow() {
  showMinimized();
}

void MainWindow::restoreWindow() {
  showNormal();
  raise();
  activateWindow();
}

bool MainWindow::trayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

QIcon trayIconFor(const App* app) {
  QIcon icon;
  if (app != nullptr) {
    // Rewritten at every start, so an older build's or a damaged icon does not stay.
    if (auto file = writeAppIconFile(app->dataDir)) {
      icon = QIcon(QString::fromStdString(file->string()));
    }
  }
  if (icon.isNull() || icon.availableSizes().isEmpty()) icon = appIconFromDrawing();
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  return icon;
}

QMenu* MainWindow::buildMenu(std::span<const TrayMenuItem> items) {
  auto* menu = new QMenu(this);
  for (const TrayMenuItem& item : items) {
    if (item.id == 0) {
      menu->addSeparator();
    } else {
      QAction* action = menu->addAction(plainLabel(item.text));
      action->setData(item.id);
      if (trayItemCheckable(item.id)) {
        action->setCheckable(true);
        action->setChecked(logic_.trayItemChecked(item.id));
      }
    }
  }
  // The state may have changed elsewhere (the terminal, another menu) since the menu was built.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
    for (QAction* action : menu->actions()) {
      if (action->isCheckable()) action->setChecked(logic_.trayItemChecked(action->data().toInt()));
    }
  });
  return menu;
}

bool MainWindow::addTrayIcon(const std::u16string& tooltip) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(trayIconFor(app_), this);
    QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       switch (reason) {
                         case QSystemTrayIcon::Context:
                           // Qt has shown the context menu below by itself.
                           return;
                         case QSystemTrayIcon::Trigger:
                           logic_.onTrayEvent(TrayEvent::LeftButtonUp);
                           return;
                         case QSystemTrayIcon::DoubleClick:
                           logic_.onTrayEvent(TrayEvent::LeftDoubleClick);
                           return;
                         default:
                           logic_.onTrayEvent(TrayEvent::Other);
                           return;
                       }
                     });
    // A D-Bus notification area shows the menu itself and reports no click; an XEmbed one gets
    // it shown by Qt on a right click.
    trayMenu_ = buildMenu(logic_.trayMenu());
    for (QAction* action : trayMenu_->actions()) {
      if (action->isSeparator()) continue;
      const int id = action->data().toInt();
      QObject::connect(action, &QAction::triggered, this,
                       [this, id] { logic_.onTrayMenuChoice(id); });
    }
    tray_->setContextMenu(trayMenu_);
  }
  tray_->setToolTip(tooltipText(tooltip));
  tray_->show();
  return tray_->isVisible();
}

void MainWindow::deleteTrayIcon() {
  if (tray_ != nullptr) {
    // Later: this may run inside the icon's own signal (a menu choice, a click).
    tray_->hide();
    tray_->deleteLater();
    tray_ = nullptr;
  }
  if (trayMenu_ != nullptr) {
    trayMenu_->deleteLater();
    trayMenu_ = nullptr;
  }
}

int MainWindow::trackTrayMenu(std::span<const TrayMenuItem> items) {
  QMenu* menu = buildMenu(items);
  const QAction* chosen = menu->exec(QCursor::pos());
  const int id = chosen != nullptr ? chosen->data().toInt() : 0;
  menu->deleteLater();
  return id;
}

void MainWindow::destroyOnce() {
  if (destroyed_) return;
  destroyed_ = true;
  repaintTimer_.stop();
  logic_.onDestroy();
}

void MainWindow::destroyWindow() {
  if (destroyed_) return;
  posts_->close();
  destroyOnce();
  hide();
  deleteLater();
}

void MainWindow::quitEventLoop() {
  // Not quit(): it would first ask the windows to close, and this one refuses.
  QCoreApplication::exit(0);
}

}  // namespace pelicove::ui
