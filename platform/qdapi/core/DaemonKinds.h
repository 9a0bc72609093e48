#ifndef QD_DAEMONKINDS_H
#define QD_DAEMONKINDS_H

// The daemons a request can be meant for.
enum QD_Daemon {
    QD_STARTD = 0,
    QD_SCHEDD = 1,
    QD_CENTRAL_MANAGER = 2,
    QD_MASTER = 3,
    QD_DAEMON_STARTD = QD_STARTD,
    QD_DAEMON_SCHEDD = QD_SCHEDD,
    QD_DAEMON_CENTRAL_MANAGER = QD_CENTRAL_MANAGER,
    QD_DAEMON_MASTER = QD_MASTER,
};

#endif
