// What can be added to the playlist: the file types of the add-files and
// open-playlist dialogs, folders expanded to their audio files, and entries
// made from a list of sources.
#pragma once

#include <QStringList>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/QMPlaylistEntry.h"

// The extensions the add-files dialog offers, in its order.
const QStringList& audioFileTypes();
// The extensions the open-playlist dialog offers, in its order.
const QStringList& playlistFileTypes();

// Whether the name ends in "." and one of the types (any case).
bool hasAudioFileType(std::string_view name);
bool hasPlaylistFileType(std::string_view name);

// The audio files (by hasAudioFileType) in `folder` and the folders below
// it, in name order (numbers by value: "2" before "10", letters without
// regard to case), each folder's files and subfolders sorted together. Hidden names (".x") are skipped; a
// folder reached twice through links is read once; what cannot be read is
// left out.
std::vector<std::string> audioFilesInFolder(const std::string& folder);

// One playlist entry for each source, in order, with its tags read (an
// entry of a file that cannot be read still stands for it). Touches nothing
// but the files, so it may run on any thread.
std::vector<std::unique_ptr<QMPlaylistEntry>> readEntries(const std::vector<std::string>& sources);
