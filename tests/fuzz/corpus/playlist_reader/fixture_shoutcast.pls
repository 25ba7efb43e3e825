[playlist]
NumberOfEntries=5
File2=http://backup.example:8000/;
Title2=(#2 - 12/100) Backup
File1=http://main.example:8000/
Title1=(#1 - 80/100) Main
Length1=-1
File3=file:///etc/passwd
Version=2
