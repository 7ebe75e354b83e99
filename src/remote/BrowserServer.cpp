#include "remote/BrowserServer.h"

BrowserServer::BrowserServer(QObject *parent) : QObject(parent) {}

void BrowserServer::start() {}
void BrowserServer::stop() {}
void BrowserServer::showContent(ReadingSession *, const QStringList &, int, bool) {}
void BrowserServer::updateContent(const QStringList &, int, bool) {}
void BrowserServer::hideContent() {}
