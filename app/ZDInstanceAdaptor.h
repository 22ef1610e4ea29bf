// The window's own interface on the object of ZDMprisService, its parent:
// a second start of halyard hands its command line's files, folders,
// playlist files and addresses (absolute, the bytes as given) to the open
// window through Open, and exits. Main thread only.
#pragma once

#include <QByteArrayList>
#include <QDBusAbstractAdaptor>

class ZDMprisService;

class ZDInstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.halyard.Instance")
public:
    static constexpr const char* kInterface = "org.halyard.Instance";

    explicit ZDInstanceAdaptor(ZDMprisService* service);

public slots:
    // Added to the current playlist in order; the first of them starts
    // when nothing plays.
    void Open(const QByteArrayList& arguments);

private:
    ZDMprisService* service_;
};
