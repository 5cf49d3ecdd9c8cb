/*
 * Wraps a QSystemTrayIcon. SetVisible records the wanted state and, while the icon is visible,
 * polls Available every 500 ms through Watch. Watch shows the icon again when a notification area
 * appears. Availability comes from a probe shared by every instance, or from Qt when no probe is
 * set.
 */
#include "toolkit/TrayIcon.h"

#include "toolkit/Menus.h"

TTrayIcon::TTrayIcon(QObject* owner) : QObject(owner)
{
    QObject::connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::DoubleClick)
            Fire(OnDblClick, this);
    });
    QObject::connect(&watch_, &QTimer::timeout, this, [this] { Watch(); });
}

namespace {
std::function<bool()> gProbe;
}

bool TTrayIcon::Available() { return gProbe ? gProbe() : QSystemTrayIcon::isSystemTrayAvailable(); }

void TTrayIcon::SetAvailabilityProbe(std::function<bool()> probe) { gProbe = std::move(probe); }

void TTrayIcon::Watch()
{
    // An icon shown while there was no notification area is not docked by
    // itself once one appears: show it again then.
    const bool now = Available();
    // Only the change from unavailable to available acts here. docked_ is set right after, so the
    // icon is not shown again on every tick.
    if (now && !docked_ && visible_) {
        icon_.hide();
        icon_.show();
    }
    docked_ = now;
}

void TTrayIcon::SetIcon(const QIcon& icon) { icon_.setIcon(icon); }

void TTrayIcon::SetHint(const QString& hint)
{
    hint_ = hint;
    icon_.setToolTip(hint);
}

void TTrayIcon::SetPopupMenu(TPopupMenu* menu)
{
    menu_ = menu;
    icon_.setContextMenu(menu ? menu->Menu() : nullptr);
}

void TTrayIcon::SetVisible(bool visible)
{
    visible_ = visible;
    icon_.setVisible(visible);
    docked_ = Available();
    if (visible)
        watch_.start(500);
    else
        watch_.stop();
}
