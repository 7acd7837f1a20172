#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "storage/descriptor.h"

class QLocalServer;
class QLocalSocket;

namespace desktop {

// One running copy per user, machine and data directory: a user who starts
// the program again wants the window that is open already. (It is not what
// keeps the files safe: copies on other machines, or of other users, share
// a data directory all the same, and every write applies its change to the
// file as it is on disk, under the data lock.) The copy that holds the
// directory's lock listens on a local socket; a later start on the same
// directory connects to it, which asks it to come to the front, and ends.
// A Wayland compositor brings a window to the front only for a token it
// gave out, and the launcher hands that token to the program it starts
// (XDG_ACTIVATION_TOKEN): the later start passes its own on with the
// request.
//
// The lock and the socket lie in a folder that only this user can enter:
// the session's runtime folder when it is private, else a folder of the
// program's own in the temporary directory, else one in the user's cache
// folder. The lock is the kernel's, on an open file: it goes with the
// process that holds it, however that process ends, and a lock file that
// is left over blocks nothing, whatever it holds.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    // This process's claim on the data directory, or null when a live copy
    // holds it. That copy has then been asked to come to the front, and
    // *asked (when given) tells whether it could be reached; standard error
    // says which. When the lock cannot be had at all, the claim is granted
    // all the same, and standard error says why: a later start then opens
    // a window of its own.
    static std::unique_ptr<SingleInstance> Claim(const std::string& dataDirectory,
                                                 bool* asked = nullptr);

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

signals:
    // A later start on the same data directory asked this copy to come to
    // the front, with the activation token it was started with (empty when
    // it had none, or sent one that is not a token).
    void activationRequested(const QString& activationToken);

private:
    SingleInstance();
    void Listen(const std::string& folderPath);
    void ReadRequest(QLocalSocket* connection);

    storage::FileDescriptor m_folder;  // the private folder, held open
    storage::FileDescriptor m_lock;    // the locked file; closing it releases the lock
    std::string m_socketName;
    QLocalServer* m_server = nullptr;  // removes the socket when it goes
};

}  // namespace desktop
