// Where a new player's volume and balance stand (QMPlayer::kStartVolume and
// kStartBalance), for what keeps them below the player: a session file
// that holds none, a window before it has a player.
#pragma once

inline constexpr float kPlaybackStartVolume = 0.5f;
inline constexpr float kPlaybackStartBalance = 0.0f;
