#pragma once

#include <QString>

#include <optional>

// What the prompter asks of the application's page service: the controller
// never decides page order itself. QuorbellService implements it.
class PrompterPageService
{
public:
    virtual ~PrompterPageService() = default;
    virtual void advanceToNextPage() = 0;
    virtual void jumpToPage(int index) = 0;
    // nullopt on success (the service then calls replaceSourceText), else the
    // text to show in the inline editor.
    virtual std::optional<QString> applyOverlayText(const QString &text) = 0;
};
