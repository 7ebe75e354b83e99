#include "remote/ExternalDisplayController.h"

#include "overlay/OverlayContent.h"

ExternalDisplayController::ExternalDisplayController(QObject *parent)
    : QObject(parent), m_overlayContent(new OverlayContent(this))
{
}

void ExternalDisplayController::show(SpeechRecognizer *, const QStringList &, int, const QSet<int> &, bool) {}

void ExternalDisplayController::dismiss() {}
