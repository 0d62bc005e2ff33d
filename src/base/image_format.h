#pragma once
// The picture file formats the archive offers: the platform imaging component writes them, the
// imaging layer asks for them and tags them with their provenance.

enum class ImageFormat { png, jpeg };
