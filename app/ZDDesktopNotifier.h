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
    void send(const QString& summary, const QString& body);

    std::optional<bool> readsMarkup_;  // unknown until the server said
    bool asking_ = false;
    std::optional<std::pair<QString, QString>> waiting_;  // the last one asked for while asking
    quint32 lastId_ = 0;
};
