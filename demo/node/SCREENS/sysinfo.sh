#!/usr/bin/env bash
# The sample BBS's external command: shows the caller a few facts about this system and waits
# for a key. The door joins the link's number to the command line: 1 for a caller on the door's
# standard input and output, otherwise the caller's socket, which it leaves open for us.
port=1
for arg; do
    case $arg in --port=*) port=${arg#--port=} ;; esac
done
[[ $port =~ ^[0-9]+$ ]] || port=1
if [ "$port" = 1 ]; then in=0; out=1; else in=$port; out=$port; fi

say() { printf '%b\r\n' "$*" >&"$out"; }
read -r up _ </proc/uptime 2>/dev/null || up=0
up=${up%.*}
printf '\033[0m\033[2J\033[1;1H' >&"$out"
say "\033[1;33m  System information\033[0m"
say "\033[34m  ------------------------------------------------------------\033[0m"
say "  \033[36mHost       \033[1;37m$(uname -n)\033[0m"
say "  \033[36mSystem     \033[1;37m$(uname -sr)\033[0m"
say "  \033[36mUp for     \033[1;37m$((up / 86400)) days, $((up / 3600 % 24)) hours, $((up / 60 % 60)) minutes\033[0m"
say "  \033[36mTime here  \033[1;37m$(date '+%A %d %B %Y, %H:%M')\033[0m"
say "  \033[36mYour line  \033[1;37m$( [ "$port" = 1 ] && echo "the door's own terminal" || echo "socket $port")\033[0m"
say ""
say "  \033[0mThis ran as an external command of the door's menu, then the"
say "  door read its settings again and drew the menu anew."
say ""
printf '  \033[1;32mPress any key...\033[0m' >&"$out"
read -r -s -n 1 -t 120 _ <&"$in"
say ""
