[playlist]
file3 = music\sub\c.flac
Title3=Third
Length3=2
FILE1=music/a b.flac
File7=file:///music/R%26B.flac
