#pragma once

#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>

namespace quill {

class StatusLine;

// The help, web-site and update commands: help shows the user guide shipped with the program,
// the others hand an address of the maker's site to the desktop's default handler. When no
// handler can be started, the status line says so. Each command reports its failure under the
// label of the control that ran it.
class ProgramHelp {
public:
    // Kinds of OpenWebPage.
    static constexpr int kHomePage = 0;
    static constexpr int kHowToPage = 2;
    static constexpr const char* kHelpFileName = "quillet.chm";
    // The user guide that ships with the program (beside it, or in an installed tree's data
    // folder), opened where there is no help file.
    static constexpr const char* kUserGuideName = "quillsms-help.html";

    // `workFolder` is the window's, read at each use.
    ProgramHelp(StatusLine& status, const std::filesystem::path& workFolder);

    // Hands an address (a web page, a local file) to the desktop's default handler, never to a
    // command line; QDesktopServices unless replaced (tests do).
    std::function<bool(const QUrl&)> OpenUrl;

    // Opens a page of the maker's web site: kHomePage or kHowToPage. False when no handler
    // could be started.
    bool OpenWebPage(int kind);
    [[nodiscard]] static QUrl WebPageUrl(int kind);
    // The update check: the update page with the program version's digits.
    [[nodiscard]] static QUrl UpdateCheckUrl();
    // The user guide beside the program (or in an installed tree's data folder), or the help
    // file of the work folder without one.
    [[nodiscard]] QString HelpFile() const;

    // The user guide in the desktop's browser.
    void ShowUserGuide(const char* label);
    // The maker's home page.
    void ShowHomePage(const char* label);
    // The update page.
    void CheckUpdate(const char* label);

private:
    void SayNoBrowser();
    StatusLine& status_;
    const std::filesystem::path& workFolder_;
};

}  // namespace quill
