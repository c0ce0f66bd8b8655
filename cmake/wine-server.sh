#!/bin/sh
# Starts or stops the Wine server that the tests of a Windows build tree share (WINEPREFIX).
# usage: wine-server.sh start|stop <wineserver> <wine64>
#
# A server that Wine starts on demand starts the prefix's system processes too; they inherit
# the standard output of that first program and hold it open until the server exits, seconds
# later, so every test that reads a program's output to its end would wait for them. Started
# here, persistent and with their output on /dev/null, they serve every test at once.
set -u
server=$2
wine=$3
case $1 in
start)
    "$server" -k >/dev/null 2>&1
    "$server" -p </dev/null >/dev/null 2>&1 || exit 1
    exec "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    ;;
stop)
    "$server" -k >/dev/null 2>&1
    exit 0
    ;;
esac
exit 2
