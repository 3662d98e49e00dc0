; TREVLN!.CTL of the sample BBS "Nightfall Harbour": every kind of menu
; action, a background screen for each menu, a pulsing dot by the selection.
;
; Screens are named without their extension: the door picks .ANS, .AVT,
; .ASC or .RIP for the caller's terminal.
MainBackground=SCREENS\MAINBG
SubBackground=SCREENS\SUBBG
AdvertsBackground=SCREENS\ADSBG
MainX=29
MainY=8
SubX=29
SubY=8
SubWindow=4
AddsX=29
AddsY=8
AddsWindow=4
Lightbar-Foreground=14
Lightbar-Background=1
Normal-Foreground=7
Normal-Background=0
; One frame per character, each shown for AnimateSpeed passes of the loop.
AnimateLeft=תש‏ש
AnimateRight=תש‏ש
AnimateSpeed=4
;
; The main menu. *SUBMENU and *ANSIADDS open a browser; *LOGOUT and a .MNU
; name leave to that menu of the host BBS; @ runs a command (the door adds
; the link's number right after it); anything else is a screen.
MAIN=  Infos & bulletins     #*SUBMENU
MAIN=  Other boards          #*ANSIADDS
MAIN=  Today's news          #SCREENS\NEWS
MAIN=  System information    #@bash SCREENS/sysinfo.sh --port=
MAIN=  Back to the BBS       #!MAIN.MNU
MAIN=  Log off               #*LOGOUT GOODBYE.MNU
;
; The infos and bulletins, four to a page.
SUB=  House rules           #SCREENS\RULES
SUB=  New in the files      #SCREENS\BULL1
SUB=  The sysop's corner    #SCREENS\BULL2
SUB=  How it all began      #SCREENS\HISTORY
SUB=  Other boards          #*ANSIADDS
SUB=  System information    #@bash SCREENS/sysinfo.sh --port=
;
; Adverts of other boards; reading stops after the 19th.
BBS=  The Copper Modem      #SCREENS\AD1
BBS=  Starboard Light       #SCREENS\AD2
BBS=  Midnight Garden       #SCREENS\AD3
BBS=  The Lighthouse        #SCREENS\AD4
BBS=  Harbour Master        #SCREENS\AD5
BBS=  Paper Boats           #SCREENS\AD6
