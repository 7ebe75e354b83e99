#pragma once

#include "style/NoticeStrip.h"

class QuorbellService;

// The strip at the top of the main window while the script is not being
// kept: the workspace draft could not be stored (a full disk, a read-only
// folder) and the script has changes no document holds. It says why, and
// offers to try again or to save the script to a file. Hidden otherwise.
class DraftWarning : public NoticeStrip
{
    Q_OBJECT

public:
    explicit DraftWarning(QuorbellService &service, QWidget *parent = nullptr);

private:
    void refresh();

    QuorbellService &m_service;
};
