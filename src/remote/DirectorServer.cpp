#include "remote/DirectorServer.h"

DirectorServer::DirectorServer(QObject *parent) : QObject(parent) {}

void DirectorServer::start() {}
void DirectorServer::stop() {}
void DirectorServer::showContent(ReadingSession *, const QStringList &, int) {}
void DirectorServer::updateContent(const QStringList &, int) {}
void DirectorServer::hideContent() {}
