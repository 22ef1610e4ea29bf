// The base of the window's pages: the page's widget itself, the player it
// shows (not owned) and its display name for the page name label.
#pragma once

#include <QString>
#include <QWidget>

class QMPlayer;

class ZDMultiFunctionalViewController : public QWidget {
    Q_OBJECT
public:
    explicit ZDMultiFunctionalViewController(QWidget* parent = nullptr);

    QMPlayer* player() const { return player_; }
    void setPlayer(QMPlayer* player) { player_ = player; }
    QString displayName() const { return displayName_; }
    void setDisplayName(const QString& name) { displayName_ = name; }

    // Once, at start-up. The base names itself "Default View"; each page
    // names itself and does not call the base.
    virtual void initialize();

private:
    QMPlayer* player_ = nullptr;
    QString displayName_;
};
