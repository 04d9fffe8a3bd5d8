# A till session through the library's own serial driver: the display's command
# stream on a pseudo-terminal, decoded by the display emulator. The library shows the
# four programmes itself and moves their running lines along the display frame by
# frame. The programmes and their time-outs are set in cnf.ini before the library starts.
set CustomerDisplay_PowerOnLine1 ДОБРО ПОЖАЛОВАТЬ!
set CustomerDisplay_PowerOnLine2 АЗС "Северная", 24 ч
set-timeout OnSale 4
set CustomerDisplay_OnSaleLine1 СПАСИБО ЗА ПОКУПКУ!
set CustomerDisplay_OnSaleLine2 Счастливого пути, приезжайте снова!
set CustomerDisplay_OnSaleOnCyrcle2 1
set CustomerDisplay_OnSaleRoundCount2 1
set CustomerDisplay_OnSaleDistance2 3
set CustomerDisplay_OnSaleDelay 100
set-timeout TimeOut 10
set CustomerDisplay_TimeOutLine1 АЗС "Северная" 24 ч
set CustomerDisplay_TimeOutLine2 Кофе, чай и выпечка в магазине АЗС
set CustomerDisplay_TimeOutOnCyrcle2 1
set CustomerDisplay_TimeOutRoundCount2 -1
set CustomerDisplay_TimeOutDelay 200
set CustomerDisplay_OnExitLine1 ДО СВИДАНИЯ!
set CustomerDisplay_OnExitLine2 Касса закрыта
say The host starts the library: the display is initialised, then the greeting.
create
wait 2500
say A sale: 20 litres at 52.30, the sum below. The after-sale text follows in 4 s (its
say second line runs one round and comes to rest), the idle text in 10 s (its second
say line runs until the host writes again).
showdata 52.30 20
wait 17000
say The host writes a text at position 20 (line 2): the running line stops first. Its
say Russian letters go through the display's table; Latin letters and digits go out as they are.
showline 20 Колонка 3: ДТ
wait 2500
say A Latin text at position 5 of line 1.
showline 5 PUMP 3
wait 2000
say A running string sent by the host: the display moves it by itself.
scroll Акция: кофе в подарок к каждой заправке от 30 литров!
wait 6000
say Ten seconds after the host's last text the idle programme comes back.
wait 4000
say The host closes the library: the farewell, at rest, stays on the display.
close
wait 1500
