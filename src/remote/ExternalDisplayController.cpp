#include "remote/ExternalDisplayController.h"

#include "overlay/OverlayContent.h"

ExternalDisplayController::ExternalDisplayController(QObject *parent)
    : QObject(parent), m_overlayContent(new OverlayContent(this))
{
}

void ExternalDisplayController::show(ReadingSession *, const QStringList &, int, const QSet<int> &, bool) {}

void ExternalDisplayController::dismiss() {}
