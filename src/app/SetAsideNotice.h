#pragma once

#include "style/NoticeStrip.h"

class QuorbellService;

// The strip at the top of the main window after a start that found a file
// of the user's it could not use (the settings, the statistics, the stored
// script): what was set aside, where it is now, and that nothing was
// deleted. It offers the folder and goes away when dismissed.
class SetAsideNotice : public NoticeStrip
{
    Q_OBJECT

public:
    explicit SetAsideNotice(QuorbellService &service, QWidget *parent = nullptr);

private:
    void refresh();

    QuorbellService &m_service;
};
