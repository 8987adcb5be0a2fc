#pragma once
// A square vertex grid as an assimp scene, for the benchmarks that time assimp beside our mesh code.
// The caller fills the vertices (and bones); the faces and the export are the same for every use.
#include "bench/grid_mesh.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <string>
#include <vector>

namespace vesk::bench {

// One mesh of grid x grid vertices with positions, normals and 2D texture coordinates allocated,
// and the grid's triangles (in grid order or shuffled) as its faces.
inline aiMesh* addGridMesh(aiScene& scene, int grid, bool shuffled) {
    scene.mRootNode = new aiNode("root");
    scene.mRootNode->mNumMeshes = 1;
    scene.mRootNode->mMeshes = new unsigned[1]{0};
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial*[1]{new aiMaterial()};
    auto* mesh = new aiMesh();
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh*[1]{mesh};
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = static_cast<unsigned>(grid * grid);
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    mesh->mNormals = new aiVector3D[mesh->mNumVertices];
    mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
    mesh->mNumUVComponents[0] = 2;
    const std::vector<uint32_t> indices = gridTriangles(grid, shuffled);
    mesh->mNumFaces = static_cast<unsigned>(indices.size() / 3);
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3]{indices[3 * f], indices[3 * f + 1], indices[3 * f + 2]};
    }
    return mesh;
}

// The scene in assimp's binary format, so that every iteration can start from a fresh scene.
inline std::string assimpBinary(const aiScene& scene) {
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, "assbin");
    if (!blob) return {};
    return std::string(static_cast<const char*>(blob->data), blob->size);
}

} // namespace vesk::bench
