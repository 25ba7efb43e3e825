[playlist]
File1=../up.mp3
Title1=Up
File1=dup
File10=//cdn.example/x
