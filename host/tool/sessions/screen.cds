# A till session on the customer's screen: the direct build with
# CustDisplayCommandSet SCREEN draws the two lines in a window of its own on the
# customer's monitor (under Xvfb the only monitor: a window in its lower right corner).
# The library shows the four programmes itself; their running lines glide.
set CustomerDisplay_PowerOnLine1 ДОБРО ПОЖАЛОВАТЬ!
set CustomerDisplay_PowerOnLine2 АЗС "Северная", 24 ч
set-timeout OnSale 4
set CustomerDisplay_OnSaleLine1 СПАСИБО ЗА ПОКУПКУ!
set CustomerDisplay_OnSaleLine2 Счастливого пути, приезжайте снова!
set CustomerDisplay_OnSaleOnCyrcle2 1
set CustomerDisplay_OnSaleRoundCount2 1
set CustomerDisplay_OnSaleDistance2 3
set CustomerDisplay_OnSaleDelay 150
set-timeout TimeOut 10
set CustomerDisplay_TimeOutLine1 АЗС "Северная" 24 ч
set CustomerDisplay_TimeOutLine2 Кофе, чай и выпечка в магазине АЗС
set CustomerDisplay_TimeOutOnCyrcle2 1
set CustomerDisplay_TimeOutRoundCount2 -1
set CustomerDisplay_TimeOutDelay 200
set CustomerDisplay_OnExitLine1 ДО СВИДАНИЯ!
set CustomerDisplay_OnExitLine2 Касса закрыта
say The host starts the library: the screen window opens with the greeting.
create
wait 2500
say A sale: 20 litres at 52.30, the sum below. The after-sale text follows in 4 s (its
say second line glides one round and comes to rest), the idle text in 10 s (its second
say line glides until the host writes again).
showdata 52.30 20
wait 17000
say The host writes a Russian text at position 20 (line 2).
showline 20 Колонка 3: ДТ
wait 2500
say A running string sent by the host: the library moves it along the lower line.
scroll Акция: кофе в подарок к каждой заправке от 30 литров!
wait 6000
say The host closes the library: the farewell, then the window goes.
close
wait 1500
