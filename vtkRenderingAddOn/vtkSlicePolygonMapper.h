/* The polygon mapper that draws an image actor's slice, keeping its shaders
 * across new slice images.  vtkOpenGLImageSliceMapper draws its slice as a
 * textured polygon through a polygon mapper of its own, and at every new
 * slice image (each window/level step, each slice move) gives the texture a
 * new input: the texture's time moves, and the plain polygon mapper builds
 * its shaders again and looks them up in the shader cache, although their
 * source is the same.  This mapper keeps the shaders it built when, since
 * then, only the textures' times moved and the textures are the same ones
 * of the same kind (components and scalar type of their input, cube map,
 * blending mode, premultiplied alpha, colour space); any other change
 * (this mapper, the actor's property or shader property, lights, selection,
 * the render passes' shader stages) makes it build them as the plain mapper
 * does, so the shaders, and the pixels, are the plain mapper's. */
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKSLICEPOLYGONMAPPER_H
#define LUMIVEX_VTKRENDERINGADDON_VTKSLICEPOLYGONMAPPER_H

#include <vtkOpenGLPolyDataMapper.h>

#include <map>
#include <string>
#include <vector>

class vtkImageActor;

class vtkSlicePolygonMapper : public vtkOpenGLPolyDataMapper
{
public:
  static vtkSlicePolygonMapper* New();
  vtkTypeMacro(vtkSlicePolygonMapper, vtkOpenGLPolyDataMapper)

  /* Puts a vtkSlicePolygonMapper, with the settings and input of the one it
   * replaces, in the slice mapper of the actor, when that is OpenGL's, and
   * returns it (the one already there, if any); null for other mappers. */
  static vtkSlicePolygonMapper* InstallOn(vtkImageActor* actor);

  /* How many times shaders were built (not only looked up) for drawing. */
  int GetNumberOfShaderBuilds() const { return this->ShaderBuilds; }

protected:
  vtkSlicePolygonMapper();
  ~vtkSlicePolygonMapper() override;

  bool GetNeedToRebuildShaders(vtkOpenGLHelper& cellBO, vtkRenderer* ren, vtkActor* act) override;

private:
  vtkSlicePolygonMapper(const vtkSlicePolygonMapper&) = delete;
  void operator=(const vtkSlicePolygonMapper&) = delete;

  // What a texture's kind is made of, as far as the shaders depend on it.
  struct TextureKind
  {
    const void* Texture;
    std::string Name;
    int InputComponents, InputType, CubeMap, BlendingMode, PremultipliedAlpha, SRGB;
    bool operator==(const TextureKind& other) const;
  };
  std::vector<TextureKind> TextureKinds(vtkActor* actor);
  // Whether nothing but the textures changed since the shaders of cellBO
  // were built.
  bool OnlyTexturesChanged(vtkOpenGLHelper& cellBO, vtkActor* actor);

  // The textures each primitive's shaders were last built for.
  std::map<const vtkOpenGLHelper*, std::vector<TextureKind>> BuiltFor;
  int ShaderBuilds = 0;
};

#endif
