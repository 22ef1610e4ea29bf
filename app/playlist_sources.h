// What can be added to the playlist: the file types of the add-files and
// open-playlist dialogs, and folders expanded to their audio files. The
// functions on names and folders may run on any thread (the folder walk
// makes a collator of its own).
#pragma once

#include <QLocale>
#include <QStringList>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

// The extensions the add-files dialog offers, in its order.
const QStringList& audioFileTypes();
// The extensions the open-playlist dialog offers, in its order.
const QStringList& playlistFileTypes();

// Whether the name ends in "." and one of the types (ASCII letters in any
// case).
bool hasAudioFileType(std::string_view name);
bool hasPlaylistFileType(std::string_view name);

// The audio files (by hasAudioFileType) in `folder` and the folders below
// it, in name order as a file manager shows them: QCollator of `locale`
// (the user's; English rules for the C locale) in numeric mode without
// regard to case, so "Émile" sits beside "Emma" and "2" comes before "10";
// names it finds equal in byte order. Each folder's files and subfolders
// are sorted together. Hidden names (".x") are skipped; a folder reached
// twice through links is read once; what cannot be read is left out. Once
// `cancel` is set the walk stops and gives what it found.
std::vector<std::string> audioFilesInFolder(const std::string& folder,
                                            const std::atomic<bool>* cancel = nullptr,
                                            const QLocale& locale = QLocale());
