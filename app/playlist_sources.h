// What can be added to the playlist: the file types of the add-files and
// open-playlist dialogs, and folders expanded to their audio files. The
// functions on names and folders use no Qt and may run on any thread.
#pragma once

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
// it, in name order (numbers by value: "2" before "10", letters without
// regard to case), each folder's files and subfolders sorted together. Hidden names (".x") are skipped; a
// folder reached twice through links is read once; what cannot be read is
// left out. Once `cancel` is set the walk stops and gives what it found.
std::vector<std::string> audioFilesInFolder(const std::string& folder,
                                            const std::atomic<bool>* cancel = nullptr);
