#pragma once

#include <QByteArray>

// The browser view's and the director's web pages, stored as resources of
// the program with the place of the WebSocket port marked in their script.
enum class RemotePage { browser, director };

// The page with `wsPort` written in.
QByteArray remotePage(RemotePage page, quint16 wsPort);
