#!/bin/sh
# @quend job_name = nightly
# @quend step_name = prep
# @quend arguments = start
# @quend class = short
# @quend account_no = 42-7
# @quend output = prep.out
# @quend hold = user
# @quend startdate = 2031-06-15 08:30
# @quend environment = LANG=C; HOME=/home/alice
# @quend wall_clock_limit = 1:00:00, 50:00
# @quend checkpoint = yes
# @quend ckpt_dir = /ckpt
# @quend ckpt_execute_dir = /ckpt/exec
# @quend restart_from_ckpt = yes
# @quend queue
# @quend step_name = check
# @quend notification = never
# @quend restart = no
# @quend queue
# @quend step_name = solve
# @quend dependency = prep == 0
# @quend job_type = mpich
# @quend node = 2
# @quend tasks_per_node = 4
# @quend network = protocol=MPI adapter=ib0 sharing=not_shared subsystem=us level=high instances=2
# @quend bulkxfer = yes
# @quend node_usage = not_shared
# @quend requirements = (Arch == "x86_64")
# @quend hold = usersys
# @quend queue
./nightly
