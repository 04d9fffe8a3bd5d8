# A till session through the display-driver component (the double, DrvDspl.dll).
# The programmes and their time-outs are set in cnf.ini before the library starts.
set CustomerDisplay_PowerOnLine1 ДОБРО ПОЖАЛОВАТЬ!
set CustomerDisplay_PowerOnLine2 АЗС "Северная", 24 ч
set-timeout OnSale 4
set CustomerDisplay_OnSaleLine1 СПАСИБО ЗА ПОКУПКУ!
set CustomerDisplay_OnSaleLine2 Счастливого пути!
set-timeout TimeOut 8
set CustomerDisplay_TimeOutLine1 АЗС "Северная" 24 ч
set CustomerDisplay_TimeOutLine2 Кофе, чай и выпечка в магазине АЗС
set CustomerDisplay_TimeOutOnCyrcle2 1
set CustomerDisplay_OnExitLine1 ДО СВИДАНИЯ!
set CustomerDisplay_OnExitLine2 Касса закрыта
say The host starts the library: the greeting.
create
wait 2500
say A sale: 20 litres at 52.30. The after-sale text follows in 4 s, the idle text in 8 s.
showdata 52.30 20
wait 13000
say A running string sent by the host.
scroll Акция: кофе в подарок к каждой заправке от 30 литров!
wait 6000
say The host closes the library: the farewell.
close
wait 2000
