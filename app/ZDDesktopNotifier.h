// The desktop notification at each change of track, through the session
// bus's notification server (org.freedesktop.Notifications). Without a
// bus or a server nothing is shown and nothing is reported. Calls never
// wait: each goes out asynchronously, and the next notification replaces
// the one before on the screen.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

class ZDDesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit ZDDesktopNotifier(QObject* parent = nullptr);

    // Shows `summary` (the title) with `body` (the artist).
    void notify(const QString& summary, const QString& body);

    // The body as the server reads it: servers that take markup read "&",
    // "<" and ">" as markup, so there they are escaped.
    static QString bodyText(const QString& body, bool serverReadsMarkup);

private:
    // One call at a time: the next notification replaces the one on screen
    // by its id, which the reply to the one before brings.
    void sendWaiting();

    std::optional<bool> readsMarkup_;                     // unknown until the server said
    bool calling_ = false;                                // a call to the server is under way
    std::optional<std::pair<QString, QString>> waiting_;  // the latest asked for meanwhile
    quint32 lastId_ = 0;
};
