[playlist]
NumberOfEntries=1
File1=http://127.0.0.1:9/live.mp3
Title1=Radio One
Length1=-1
Version=2
